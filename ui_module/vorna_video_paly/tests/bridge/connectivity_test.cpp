#include "vorna_video_paly/utils/connectivity.h"

#include <gtest/gtest.h>
#include <tulo/event_channel.h>
#include <tulo/event_loop.h>
#include <tulo/message_hub.h>
#include <tulo/method_channel.h>
#include <tulo/ui/binding.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vorna {
namespace {

// A QCoro task starts at once and runs on after its Task object is dropped, so callers may discard
// it. The string must outlive the coroutine, which may write to it in a later turn of the event
// loop.
QCoro::Task<> check(std::string* kind) {
  *kind = co_await Connectivity::instance().checkConnectivity();
}

// Gives up silently after five seconds, so a missing answer shows up in the expectation that
// follows. A condition that already holds processes no events.
void pumpUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// The plugin's side of the channels: "check" answers the kind, listening
// sends it at once.
class ConnectivityTest : public ::testing::Test {
 protected:
  ConnectivityTest() {
    m_methods.setMethodCallHandler(
        [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
          if (call.method == "check") {
            result->success(tulo::EncodableValue(kind));
          } else {
            result->notImplemented();
          }
        });
    m_events.setStreamHandler(std::make_unique<tulo::StreamHandlerFunctions>(
        [this](const tulo::EncodableValue&,
               std::unique_ptr<tulo::EventSink> sink) -> std::optional<tulo::MethodError> {
          sink->success(tulo::EncodableValue(kind));
          // Kept so that a test can send later changes. The first value has to go out before the
          // move, which leaves the local pointer null.
          m_sink = std::move(sink);
          return std::nullopt;
        },
        [](const tulo::EncodableValue&) -> std::optional<tulo::MethodError> {
          return std::nullopt;
        }));
  }

  std::string kind = "ethernet";
  // The hub comes before the binding and the channels because they are built from its two sides;
  // reverse destruction then removes it after them.
  tulo::MessageHub m_hub;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  tulo::MethodChannel m_methods{m_hub.nativeSide(), Connectivity::kMethodChannel};
  tulo::EventChannel m_events{m_hub.nativeSide(), Connectivity::kEventChannel};
  std::unique_ptr<tulo::EventSink> m_sink;
};

TEST_F(ConnectivityTest, AsksThePluginAndFollowsItsChanges) {
  std::string answered;
  check(&answered);
  pumpUntil([&] { return !answered.empty(); });
  EXPECT_EQ(answered, "ethernet");
  EXPECT_TRUE(Connectivity::connected(answered));

  std::vector<std::string> seen;
  auto subscription = Connectivity::instance().onConnectivityChanged(
      [&](const std::string& value) { seen.push_back(value); });
  // Both parts matter: the next line dereferences the sink, and the first value must be in before
  // the second is sent.
  pumpUntil([&] { return m_sink != nullptr && !seen.empty(); });
  m_sink->success(tulo::EncodableValue(std::string("none")));
  pumpUntil([&] { return seen.size() == 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"ethernet", "none"}));
  EXPECT_FALSE(Connectivity::connected(seen.back()));
}

// With no plugin to answer, the question must still finish, and with "none" instead of an error or
// an endless wait.
TEST(ConnectivityWithoutPluginTest, AnswersNone) {
  std::string answered;
  check(&answered);
  pumpUntil([&] { return !answered.empty(); });
  EXPECT_EQ(answered, "none");
}

}  // namespace
}  // namespace vorna
