/*
 * Tests message passing between the two sides of a MessageHub, from raw byte messages through
 * method calls to event streams. The fixture installs a manual clock and binds the hub's UI side,
 * so that ui:: channels made from a name alone reach the native side used by the test. Sending
 * only queues work: a test sends, often checks that nothing has happened yet, and then drains the
 * posted events or advances the clock before it looks at results. Coroutine helpers and callbacks
 * turn the outcomes into strings to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/event_channel.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/event_channel.h"
#include "tulo/ui/method_channel.h"

namespace tulo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = BinaryMessenger::Bytes;

class ChannelsTest : public ::testing::Test {
 protected:
  BinaryMessenger& ui() { return m_hub.uiModuleSide(); }
  BinaryMessenger& native() { return m_hub.nativeSide(); }

  // The order of these members matters. The clock is in force before the hub and the binding are
  // built, and destruction runs in reverse, so the binding goes before the hub whose side it
  // points to.
  ManualClock m_clock;
  ScopedClock m_clockScope{m_clock};
  MessageHub m_hub;
  ui::ScopedBinding m_binding{ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
};

// --- messenger -------------------------------------------------------------

TEST_F(ChannelsTest, MessagesAndRepliesArriveLaterOnTheLoopExactlyOnce) {
  bool sendReturned = false;
  std::vector<std::string> log;
  native().setMessageHandler("echo", [&](const Bytes& message, BinaryMessenger::Reply reply) {
    // sendReturned is still false if the handler runs inside send(), so the logged text tells
    // which of the two orders took place. The reply callback below uses the same trick.
    log.push_back(sendReturned ? "handled after send" : "handled inside send");
    reply(message);
    reply(Bytes{9});  // refused
  });
  ::testing::internal::CaptureStderr();
  ui().send("echo", Bytes{1, 2}, [&](const Bytes& reply) {
    log.push_back(std::string(sendReturned ? "reply after send" : "reply inside send") + " " +
                  std::to_string(reply.size()));
  });
  sendReturned = true;
  EXPECT_TRUE(log.empty());
  drainPostedEvents();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("second reply"));
  // The 2 is the length of the echoed message. Had the refused one-byte reply come through, a
  // further entry ending in 1 would follow.
  EXPECT_THAT(log, ElementsAre("handled after send", "reply after send 2"));
}

TEST_F(ChannelsTest, MessageWithoutHandlerGetsAnEmptyReplyAndSidesAreSeparate) {
  std::vector<Bytes> replies;
  // A handler on the sender's own side does not receive its messages.
  ui().setMessageHandler("c", [](const Bytes&, BinaryMessenger::Reply reply) { reply(Bytes{1}); });
  ui().send("c", Bytes{7}, [&](const Bytes& reply) { replies.push_back(reply); });
  native().send("c", Bytes{7}, [&](const Bytes& reply) { replies.push_back(reply); });
  drainPostedEvents();
  // The UI side's message finds no native handler and yields empty bytes. The native side's
  // message reaches the handler set on the UI side and yields the byte 1.
  EXPECT_THAT(replies, ElementsAre(Bytes{}, Bytes{1}));
}

TEST_F(ChannelsTest, RepliesFromAnotherThreadArriveOnTheEngineThread) {
  std::thread worker;
  native().setMessageHandler("slow", [&](const Bytes&, BinaryMessenger::Reply reply) {
    // The reply is copied into the thread because the handler's own parameter is gone once the
    // handler returns, possibly before the thread has run.
    worker = std::thread([reply] { reply(Bytes{5}); });
  });
  std::optional<Bytes> got;
  QThread* replyThread = nullptr;
  ui().send("slow", {}, [&](const Bytes& reply) {
    got = reply;
    replyThread = QThread::currentThread();
  });
  // This drain runs the handler, which starts the thread; joining before it would fail, as there
  // would be no thread yet. After the join the reply has surely been made, and the second drain
  // delivers it if the first did not.
  drainPostedEvents();
  worker.join();
  drainPostedEvents();
  EXPECT_EQ(got, Bytes{5});
  EXPECT_EQ(replyThread, QThread::currentThread());
}

TEST_F(ChannelsTest, HandlerThatThrowsReportsToItsZoneAndTheMessageGetsAnEmptyReply) {
  std::vector<std::string> errors;
  ErrorZone zone([&](std::exception_ptr e) { errors.push_back(describeException(e)); });
  // Only the registration happens inside the zone. The handler itself runs later, from the drain
  // below, so the test shows that the zone in force at registration receives the error.
  zone.run([&] {
    native().setMessageHandler(
        "bad", [](const Bytes&, BinaryMessenger::Reply) { throw std::runtime_error("oops"); });
  });
  std::optional<Bytes> got;
  ui().send("bad", Bytes{1}, [&](const Bytes& reply) { got = reply; });
  drainPostedEvents();
  // This compares with an optional that holds empty bytes, not with an unset one: the sender does
  // get its reply although the handler threw.
  EXPECT_EQ(got, Bytes{});
  EXPECT_THAT(errors, ElementsAre("oops"));
}

// --- method channels: UI module -> native ----------------------------------

struct Outcome {
  // Set last in callAndRecord, after any of the three outcomes, so false means that the call is
  // still waiting.
  bool done = false;
  std::string text;  // "value:<string>", "error:<code>/<message>/<details int>", "missing"
};

// Runs one call and writes how it ended to outcome. The channel, method and arguments are taken by
// value because the coroutine outlives the caller's temporaries while it waits. The outcome is
// only pointed to, so it must live until the call has finished.
QCoro::Task<> callAndRecord(ui::MethodChannel channel, std::string method, EncodableValue arguments,
                            Outcome* outcome) {
  try {
    const EncodableValue value = co_await channel.invokeMethod(method, arguments);
    outcome->text = "value:" + (value.asString() ? *value.asString() : std::string("?"));
  } catch (const ui::PlatformException& e) {
    // Details that hold no integer are written as -1, so the text has the same three parts for
    // every error.
    outcome->text = "error:" + e.code() + "/" + e.message() + "/" +
                    std::to_string(e.details().asInt().value_or(-1));
  } catch (const ui::MissingPluginException&) {
    outcome->text = "missing";
  }
  outcome->done = true;
}

TEST_F(ChannelsTest, InvokeMethodCompletesWithTheNativeAnswer) {
  MethodChannel channel(native(), "vexoVideoPlayer");
  std::vector<std::string> seenArguments;
  channel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seenArguments.push_back(call.method + ":" +
                            std::to_string(call.arguments.find("textureId")->asInt().value()));
    if (call.method == "ok") {
      result->success("fine");
    } else if (call.method == "fail") {
      result->error("E_FAIL", "it failed", std::int32_t{42});
    } else {
      result->notImplemented();
    }
  });
  // One row for each way a handler can answer. For "fail" the number 42 travels as the error's
  // details and must come back as the last part of the text.
  const struct {
    const char* method;
    const char* expected;
  } table[] = {{"ok", "value:fine"}, {"fail", "error:E_FAIL/it failed/42"}, {"other", "missing"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.method);
    Outcome outcome;
    spawn(callAndRecord(ui::MethodChannel("vexoVideoPlayer"), row.method,
                        EncodableMap{{"textureId", std::int32_t{3}}}, &outcome));
    // ASSERT-style early exit is not needed here: the outcome lives in this loop round, and the
    // drain below finishes the call before it goes out of scope.
    EXPECT_FALSE(outcome.done);  // never completes inside the call
    drainPostedEvents();
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.text, row.expected);
  }
  EXPECT_THAT(seenArguments, ElementsAre("ok:3", "fail:3", "other:3"));
}

TEST_F(ChannelsTest, InvokeMethodWithoutNativeHandlerIsMissingPlugin) {
  Outcome outcome;
  // With no handler the messenger answers with an empty reply, as tested above, and the caller
  // sees that as MissingPluginException.
  spawn(callAndRecord(ui::MethodChannel("nobody"), "m", {}, &outcome));
  drainPostedEvents();
  EXPECT_EQ(outcome.text, "missing");
}

TEST_F(ChannelsTest, SecondReplyOfANativeHandlerIsRefused) {
  MethodChannel channel(native(), "twice");
  std::unique_ptr<MethodResult> kept;
  channel.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->success("first");
    EXPECT_TRUE(result->hasReplied());
    // Kept beyond the handler so that the further answers are tried when the first has already
    // been delivered to the caller.
    kept = std::move(result);
  });
  Outcome outcome;
  spawn(callAndRecord(ui::MethodChannel("twice"), "m", {}, &outcome));
  drainPostedEvents();
  ::testing::internal::CaptureStderr();
  // Two different kinds of answer are tried, since the refusal must not depend on which method
  // made the first reply. The outcome must stay "value:first".
  kept->error("late");
  kept->notImplemented();
  drainPostedEvents();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("second reply refused"));
  EXPECT_EQ(outcome.text, "value:first");
}

// Four threads answer the same result at once, and exactly one answer may reach the sink. A race
// shows itself only now and then, hence the many rounds, each with a fresh result.
TEST(MethodResultTest, AnswersRacingFromSeveralThreadsReachTheSinkOnce) {
  constexpr int kRounds = 500;
  constexpr int kThreads = 4;
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    // Atomic because the sink can be called from whichever thread wins, and a faulty double
    // delivery would come from two threads at once.
    std::atomic<int> delivered = 0;
    MethodResult result([&](MethodResponse) { delivered.fetch_add(1); }, "race");
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        // Spins until all threads have arrived, so that their answers collide as closely as
        // possible. Without it the first thread could be finished before the last one starts.
        while (ready.load() < kThreads) {
        }
        result.success();
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(delivered.load(), 1) << "round " << round;
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ChannelsTest, UndecodableCallsAndRepliesAreErrorsNotCrashes) {
  MethodChannel channel(native(), "raw");
  bool handlerCalled = false;
  channel.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult>) { handlerCalled = true; });
  std::optional<Bytes> reply;
  ::testing::internal::CaptureStderr();
  // These bytes do not decode as a method call. The channel itself sends the empty reply, and the
  // handler is not called.
  ui().send("raw", Bytes{0x07, 0x09, 'x'}, [&](const Bytes& r) { reply = r; });
  drainPostedEvents();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("unable to decode"));
  EXPECT_FALSE(handlerCalled);
  EXPECT_EQ(reply, Bytes{});

  native().setMessageHandler("garbage", [](const Bytes&, BinaryMessenger::Reply r) {
    // This reply is not empty but cannot be decoded. Unlike an empty one, which means that nobody
    // handles the call, it reaches the caller as a PlatformException with the code invalid_reply.
    r(Bytes{0x00, 0x0f});
  });
  Outcome outcome;
  spawn(callAndRecord(ui::MethodChannel("garbage"), "m", {}, &outcome));
  drainPostedEvents();
  EXPECT_THAT(outcome.text, HasSubstr("error:invalid_reply/"));
}

// Throws only after the reply has resumed it, so the error arises while events are drained and not
// in the code that spawned the coroutine.
QCoro::Task<> failAfterCall(std::string message) {
  co_await ui::MethodChannel("perfwatch").invokeMethod("getStartTime");
  throw std::runtime_error(message);
}

QCoro::Task<> callThenSpawn() {
  co_await ui::MethodChannel("perfwatch").invokeMethod("getStartTime");
  // Resumed by the reply: work started now still belongs to the zone.
  spawn(failAfterCall("grandchild failed"));
  throw std::runtime_error("child failed");
}

TEST_F(ChannelsTest, ErrorsAfterAMethodReplyStayInTheZoneOfTheCaller) {
  // The channel object is a temporary, yet the handler stays registered under the channel's name
  // after it is destroyed.
  MethodChannel(native(), "perfwatch")
      .setMethodCallHandler(
          [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success("-1"); });
  std::vector<std::string> errors;
  ErrorZone zone([&](std::exception_ptr e) { errors.push_back(describeException(e)); });
  // run() returns while the child still waits for its reply. Both errors arise after that, so the
  // zone must be restored when a coroutine resumes.
  zone.run([] { spawn(callThenSpawn()); });
  drainPostedEvents();
  // The child throws right after it spawns the grandchild, which at that moment still waits for a
  // reply of its own. That fixes this order.
  EXPECT_THAT(errors, ElementsAre("child failed", "grandchild failed"));
}

// --- method channels: native -> UI module -----------------------------------

QCoro::Task<EncodableValue> uiHandler(MethodCall call) {
  if (call.method == "echo") {
    co_return call.arguments;
  }
  if (call.method == "later") {
    // Waits on the manual clock, so the answer comes only when a test has advanced it by 500 ms.
    co_await delay(500ms);
    co_return EncodableValue("late answer");
  }
  // The two kinds of throw differ for the native caller: a PlatformException keeps its own code,
  // here E_REFUSED, while another exception arrives with the code "error" and its text as the
  // message.
  if (call.method == "refuse") {
    throw ui::PlatformException({"E_REFUSED", "no", std::int32_t{1}});
  }
  if (call.method == "crash") {
    throw std::runtime_error("handler crashed");
  }
  // The native caller gets "not implemented" for this exception, the same answer as when no
  // handler is set.
  throw ui::MissingPluginException(call.method, "node2uvo");
}

// Alternative 0 of the response is the success value, and whatever is neither that nor a
// MethodError counts as not implemented. Error details are left out of the text, unlike in
// callAndRecord.
std::string describe(const MethodResponse& response) {
  if (const auto* value = std::get_if<0>(&response)) {
    return "value:" + (value->asString() ? *value->asString() : std::string("?"));
  }
  if (const auto* error = std::get_if<MethodError>(&response)) {
    return "error:" + error->code + "/" + error->message;
  }
  return "not implemented";
}

TEST_F(ChannelsTest, NativeCallReachesTheUiModuleHandler) {
  ui::MethodChannel("node2uvo").setMethodCallHandler(uiHandler);
  MethodChannel channel(native(), "node2uvo");
  const struct {
    const char* method;
    const char* expected;
  } table[] = {{"echo", "value:hi"},
               {"refuse", "error:E_REFUSED/no"},
               {"crash", "error:error/handler crashed"},
               {"unknown", "not implemented"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.method);
    std::optional<std::string> got;
    channel.invokeMethod(row.method, "hi", [&](const MethodResponse& r) { got = describe(r); });
    // Still unset at this point: the answer must not arrive inside invokeMethod, even when the
    // handler has no work to wait for.
    EXPECT_FALSE(got);
    drainPostedEvents();
    EXPECT_EQ(got, row.expected);
  }
}

TEST_F(ChannelsTest, AsynchronousUiHandlerAnswersWhenItsWorkIsDone) {
  ui::MethodChannel("node2uvo").setMethodCallHandler(uiHandler);
  std::optional<std::string> got;
  MethodChannel(native(), "node2uvo").invokeMethod("later", {}, [&](const MethodResponse& r) {
    got = describe(r);
  });
  // One millisecond short of the handler's delay. Advancing also delivers queued tasks, so the
  // call reaches the handler without a separate drain, and it must do so at virtual time 0 for the
  // answer to fall due at exactly 500 ms.
  m_clock.advance(499ms);
  EXPECT_FALSE(got);
  m_clock.advance(1ms);
  EXPECT_EQ(got, "value:late answer");
  // Removing the handler makes later calls "not implemented".
  ui::MethodChannel("node2uvo").setMethodCallHandler({});
  MethodChannel(native(), "node2uvo").invokeMethod("echo", {}, [&](const MethodResponse& r) {
    got = describe(r);
  });
  drainPostedEvents();
  EXPECT_EQ(got, "not implemented");
}

// --- event channels ---------------------------------------------------------

class EventChannelTest : public ChannelsTest {
 protected:
  // Registers a native stream handler that logs each listen and cancel and hands the sink to the
  // test, which then plays the event source. The channel is a local variable; the handler it sets
  // remains after it is gone.
  void SetUp() override {
    EventChannel channel(native(), "videoPlayer/videoEvents3");
    channel.setStreamHandler(std::make_unique<StreamHandlerFunctions>(
        [this](const EncodableValue& arguments,
               std::unique_ptr<EventSink> events) -> std::optional<MethodError> {
          m_log.push_back("listen:" +
                          (arguments.asString() ? *arguments.asString() : std::string("null")));
          // Read when a listen arrives, not here in SetUp, so a test can still set it before
          // subscribing. A refusal leaves m_sink untouched, and the offered sink is destroyed with
          // the parameter.
          if (m_refuse) {
            return MethodError{"E_LISTEN", "refused", {}};
          }
          // A later listen replaces the previous sink and destroys it, so m_sink belongs to the
          // latest accepted subscription.
          m_sink = std::move(events);
          return std::nullopt;
        },
        [this](const EncodableValue&) -> std::optional<MethodError> {
          m_log.push_back("cancel");
          return std::nullopt;
        }));
  }

  // Subscribes with callbacks that write data, errors and the end into m_events in order of
  // arrival. The caller must keep the result, because destroying an active subscription cancels
  // it.
  ui::StreamSubscription subscribe(const char* arguments = "args") {
    return ui::EventChannel("videoPlayer/videoEvents3")
        .receiveBroadcastStream(
            [this](const EncodableValue& e) { m_events.push_back("data:" + describeEvent(e)); },
            [this](const ui::PlatformException& e) {
              m_events.push_back("error:" + e.code() + "/" + e.message());
            },
            [this] { m_events.push_back("done"); }, arguments);
  }

  static std::string describeEvent(const EncodableValue& e) {
    if (const auto* s = e.asString()) {
      return *s;
    }
    if (const auto i = e.asInt()) {
      return std::to_string(*i);
    }
    return "?";
  }

  bool m_refuse = false;
  std::unique_ptr<EventSink> m_sink;
  std::vector<std::string> m_log;
  std::vector<std::string> m_events;
};

TEST_F(EventChannelTest, DeliversEventsAnErrorAndTheEndOfTheStream) {
  ui::StreamSubscription subscription = subscribe();
  drainPostedEvents();
  ASSERT_THAT(m_log, ElementsAre("listen:args"));
  // Stops the test if no listen has arrived, since the lines below dereference the sink.
  ASSERT_TRUE(m_sink);
  m_sink->success(std::int32_t{1});
  m_sink->success("two");
  m_sink->error("E_DECODE", "bad frame");
  m_sink->endOfStream();
  m_sink->success("after the end");
  drainPostedEvents();
  EXPECT_THAT(m_events, ElementsAre("data:1", "data:two", "error:E_DECODE/bad frame", "done"));
  EXPECT_FALSE(subscription.isActive());
  subscription.cancel();
  drainPostedEvents();
  EXPECT_THAT(m_log, ElementsAre("listen:args"));  // no cancel after the end
}

TEST_F(EventChannelTest, CancellingSendsCancelOnceAndStopsDelivery) {
  {
    ui::StreamSubscription subscription = subscribe();
    drainPostedEvents();
    m_sink->success("seen");
    drainPostedEvents();
    subscription.cancel();
    subscription.cancel();
    // The cancel message is still queued, so the native side has not heard of it and its sink is
    // live. The event must be dropped all the same.
    m_sink->success("unseen");
    drainPostedEvents();
  }  // destroying a cancelled subscription sends nothing more
  drainPostedEvents();
  EXPECT_THAT(m_log, ElementsAre("listen:args", "cancel"));
  EXPECT_THAT(m_events, ElementsAre("data:seen"));

  { ui::StreamSubscription dropped = subscribe("again"); }
  drainPostedEvents();
  // The dropped subscription lived only within its braces, yet its listen still arrives, followed
  // by the cancel: both were queued in that order before the drain.
  EXPECT_THAT(m_log, ElementsAre("listen:args", "cancel", "listen:again", "cancel"));
}

TEST_F(EventChannelTest, RefusedListenReachesOnError) {
  m_refuse = true;
  ui::StreamSubscription subscription = subscribe();
  drainPostedEvents();
  // subscribe() has returned before the refusal is known, so the refusal comes through the error
  // callback and not as an exception.
  EXPECT_THAT(m_events, ElementsAre("error:E_LISTEN/refused"));
}

TEST_F(EventChannelTest, ANewSubscriptionTakesTheChannelOver) {
  ui::StreamSubscription first = subscribe("first");
  drainPostedEvents();
  ui::StreamSubscription second = subscribe("second");
  drainPostedEvents();
  // The first stream is cancelled before the second listen is handled, and m_sink then belongs to
  // the second.
  EXPECT_THAT(m_log, ElementsAre("listen:first", "cancel", "listen:second"));
  EXPECT_FALSE(first.isActive());
  first.cancel();  // the older one must not remove the newer one's handler
  m_sink->success("to second");
  drainPostedEvents();
  EXPECT_THAT(m_events, ElementsAre("data:to second"));
}

TEST_F(EventChannelTest, EventsFromAPlayerThreadArriveInOrderOnTheEngineThread) {
  std::vector<QThread*> threads;
  // Subscribes directly instead of through subscribe(), as it must record the thread of each
  // callback. The events therefore carry no "data:" prefix.
  ui::StreamSubscription subscription = ui::EventChannel("videoPlayer/videoEvents3")
                                            .receiveBroadcastStream([&](const EncodableValue& e) {
                                              m_events.push_back(describeEvent(e));
                                              threads.push_back(QThread::currentThread());
                                            });
  drainPostedEvents();
  // A plain pointer is enough: m_sink keeps the sink alive, and the thread is joined before the
  // next drain could replace it.
  std::thread producer([sink = m_sink.get()] {
    for (std::int32_t i = 0; i < 50; ++i) {
      sink->success(i);
    }
  });
  producer.join();
  drainPostedEvents();
  // Both vectors grow together in the callback, so this one check also covers the index into
  // threads.
  ASSERT_EQ(m_events.size(), 50u);
  for (std::size_t i = 0; i < m_events.size(); ++i) {
    EXPECT_EQ(m_events[i], std::to_string(i));
    EXPECT_EQ(threads[i], QThread::currentThread());
  }
}

}  // namespace
}  // namespace tulo
