#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch_constants.h"
#include "perfwatch_plugin_c_api.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"
#include "tulo/ui/binding.h"

namespace perfwatch_test {
namespace {

using perfwatch::MethodChannelPerfwatch;

// The outcome of a task run on the event loop: its value or its error.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T>* out) {
  try {
    out->value = co_await std::move(task);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Runs the task; the hub's deliveries are posted events, a handful per call.
template <class T>
Outcome<T> run(QCoro::Task<T> task) {
  Outcome<T> out;
  auto collecting = collect(std::move(task), &out);
  for (int round = 0; round < 100 && !out.done; ++round) QCoreApplication::processEvents();
  EXPECT_TRUE(out.done) << "the call was never answered";
  return out;
}

// A UI side bound to a hub whose native side the test sets up, and a count of
// the calls that reach the native side.
class ChannelTest : public ::testing::Test {
 protected:
  // Answers every call on "perfwatch" with `answer`.
  void answerWith(tulo::EncodableValue answer) {
    m_native =
        std::make_unique<tulo::MethodChannel>(m_hub.nativeSide(), perfwatch::names::kChannel);
    m_native->setMethodCallHandler(
        [this, answer](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
          methods.push_back(call.method);
          result->success(answer);
        });
  }

  std::vector<std::string> methods;
  tulo::MessageHub m_hub;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  std::unique_ptr<tulo::MethodChannel> m_native;
};

TEST_F(ChannelTest, StartTimeIsTheNativeTextAndAnythingElseIsAnError) {
  answerWith(tulo::EncodableValue(std::string("123")));
  MethodChannelPerfwatch channel;
  EXPECT_EQ(run(channel.getStartTime()).value, "123");
  EXPECT_EQ(methods, (std::vector<std::string>{"getStartTime"}));

  answerWith(tulo::EncodableValue(std::int64_t{123}));
  const auto number = run(channel.getStartTime());
  ASSERT_TRUE(number.error);
  EXPECT_THROW(std::rethrow_exception(number.error), tulo::ui::PlatformException);
}

TEST_F(ChannelTest, ThePerformancePluginAnswersMinusOneWhileItHasNoStartTime) {
  tulo::PluginRegistrar registrar(m_hub.nativeSide());
  PerfwatchPluginCApiRegisterWithRegistrar(reinterpret_cast<TuloPluginRegistrarRef>(&registrar));
  MethodChannelPerfwatch channel;
  EXPECT_EQ(run(channel.getStartTime()).value, "-1");
}

TEST_F(ChannelTest, TheRefreshRateIsSixtyWithoutACall) {
  answerWith(tulo::EncodableValue(120.0));
  MethodChannelPerfwatch channel;
  EXPECT_EQ(run(channel.getRefreshRate()).value, 60.0);
  EXPECT_TRUE(methods.empty());
}

}  // namespace
}  // namespace perfwatch_test
