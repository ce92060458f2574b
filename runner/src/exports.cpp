// The six exported functions of the host module.

#include <QApplication>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "debugger.h"
#include "host_constants.h"
#include "host_log.h"
#include "pexa/win/wide_text.h"
#include "tulo_window.h"
#include "win_tulo_module.h"

namespace win_tulo_module {
namespace {

std::u16string_view wide(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

QString qText(const char16_t* text) {
  const auto view = wide(text);
  return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

// A Linux process always shares its parent's standard streams, so the console
// of a debugged process needs no set-up: the check stays, the streams stay.
void prepareConsole() {
  if (isDebuggerAttached()) qCDebug(lcWinTuloModule, "debugger attached; standard streams kept");
}

// Widgets need a QApplication on this thread; one is made when there is none
// and lives for the rest of the process. A non-widget application refuses,
// with the reason on standard error.
bool ensureApplication() {
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(existing)) return true;
    std::fprintf(stderr,
                 "win_tulo_module: the player window needs a QApplication, but this process "
                 "already has a %s; no window is opened\n",
                 existing->metaObject()->className());
    return false;
  }
  static int argc = 1;
  static char name[] = "win_tulo_module";
  static char* argv[] = {name, nullptr};
  // Shared OpenGL contexts are not asked for here: asked for before the
  // application, they make it create a context at start. The web view
  // plugin sets them up when it loads its browser, with the first page.
  new QApplication(argc, argv);
  return true;
}

// Strict conversion: an argument that is not valid UTF-16, or a null entry,
// becomes the empty text.
std::vector<std::string> launchArguments(const char16_t* const* args, int32_t argc) {
  std::vector<std::string> arguments;
  if (!args || argc <= 0) return arguments;
  arguments.reserve(argc);
  for (int32_t i = 0; i < argc; ++i) {
    arguments.push_back(args[i] ? pexa::win::ToUtf8Strict(wide(args[i])).value_or(std::string())
                                : std::string());
  }
  return arguments;
}

tulo::EngineProject projectFrom(const char16_t* folder) {
  const std::string base = pexa::win::ToUtf8Lenient(wide(folder));
  return tulo::EngineProject(base + kAssetFolder, base + kIcuDataFile, base + kUiModuleFile);
}

}  // namespace
}  // namespace win_tulo_module

using win_tulo_module::TuloWindow;

extern "C" {

void* OpenTuloModuleWindowW(const char16_t* title, const char16_t* icon_path, int32_t x, int32_t y,
                            int32_t width, int32_t height, int32_t quit_on_close,
                            const char16_t* project_folder, const char16_t* const* args,
                            int32_t argc) {
  using namespace win_tulo_module;
  prepareConsole();
  tulo::EngineProject project = projectFrom(project_folder);
  project.setEntryPointArguments(launchArguments(args, argc));
  if (!ensureApplication()) return nullptr;
  auto* window = new TuloWindow(std::move(project));
  if (!window->Create(qText(title), qText(icon_path), x, y, width, height)) {
    delete window;
    return nullptr;
  }
  window->SetQuitOnClose(quit_on_close != 0);
  return window;
}

void* OpenTuloModuleWindowUTF8(const char* title, const char* icon_path, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t quit_on_close,
                               const char* project_folder, const char* const* args, int32_t argc) {
  using pexa::win::ToUtf16Lenient;
  const auto convert = [](const char* text) {
    return ToUtf16Lenient(text ? std::string_view(text) : "");
  };
  const std::u16string wideTitle = convert(title);
  const std::u16string wideIcon = convert(icon_path);
  const std::u16string wideFolder = convert(project_folder);
  std::vector<std::u16string> wideArgs;
  std::vector<const char16_t*> argv;
  if (args && argc > 0) {
    wideArgs.reserve(argc);
    for (int32_t i = 0; i < argc; ++i) wideArgs.push_back(convert(args[i]));
    for (const auto& arg : wideArgs) argv.push_back(arg.c_str());
  }
  return OpenTuloModuleWindowW(
      wideTitle.c_str(), wideIcon.c_str(), x, y, width, height, quit_on_close, wideFolder.c_str(),
      argv.empty() ? nullptr : argv.data(), static_cast<int32_t>(argv.size()));
}

void DestroyTuloModuleWindow(void* window) {
  delete static_cast<TuloWindow*>(window);
}

void* GetTuloModuleWindowHandle(void* window) {
  QWidget* handle = static_cast<TuloWindow*>(window)->GetHandle();
  return handle ? reinterpret_cast<void*>(handle->winId()) : nullptr;
}

void InvokeMethod(void* window, const char* method, const char* argument) {
  static_cast<TuloWindow*>(window)->InvokeMethod(method, argument);
}

void AttachCallback(void* window, MethodCallback callback) {
  static_cast<TuloWindow*>(window)->AttachCallback(callback);
}

}  // extern "C"
