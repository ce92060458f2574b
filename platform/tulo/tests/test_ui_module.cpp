// A small UI module for the embedding tests: it reports its arguments, asks
// the native side for a texture and shows it, and answers calls on "test/ui".

#include <stdexcept>
#include <string>
#include <vector>

#include <QVBoxLayout>
#include <QWidget>

#include "tulo/error_zone.h"
#include "tulo/tulo_embedder.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/method_channel.h"
#include "tulo/ui/texture_view.h"

namespace {

// Takes the arguments by value so that the coroutine owns them after its caller has returned. Each
// call is awaited before the next step, so the native side sees "started", "createTexture" and
// "shown" in that order.
QCoro::Task<> startModule(std::vector<std::string> arguments) {
  tulo::ui::MethodChannel channel("test/native");
  tulo::EncodableList list(arguments.begin(), arguments.end());
  co_await channel.invokeMethod("started", list);
  const tulo::EncodableValue textureId = co_await channel.invokeMethod("createTexture");
  auto* root = new QWidget();
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  // A reply that holds no integer gives id -1, and the view is built all the same.
  auto* texture = new tulo::ui::TextureView(textureId.asInt().value_or(-1), root);
  texture->setFilterQuality(tulo::ui::TextureView::FilterQuality::Low);
  layout->addWidget(texture);
  tulo::ui::setRootWidget(root);
  co_await channel.invokeMethod("shown");
}

QCoro::Task<tulo::EncodableValue> answerNative(tulo::MethodCall call) {
  co_return tulo::EncodableValue("ui answers " + call.method);
}

QCoro::Task<> reportAlternative(int argc) {
  // The temporary channel lives until the full expression ends, so it outlasts the awaited reply.
  co_await tulo::ui::MethodChannel("test/native").invokeMethod("alt", std::int32_t{argc});
}

}  // namespace

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef, int argc, const char* const* argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // Set before the module is spawned, so calls on "test/ui" can be answered by the time "started"
  // goes out.
  tulo::ui::MethodChannel("test/ui").setMethodCallHandler(answerNative);
  tulo::spawn(startModule(std::move(arguments)));
}

extern "C" TULO_EXPORT void tulo_alt_main(TuloEngineRef, int argc, const char* const*) {
  tulo::spawn(reportAlternative(argc));
}

// Throws straight from the entry point, before any coroutine exists, so the exception reaches the
// caller itself.
extern "C" TULO_EXPORT void tulo_throwing_main(TuloEngineRef, int, const char* const*) {
  throw std::runtime_error("module start failed");
}
