// The bridge's envelopes on "node2uvo": requests matched with their replies,
// broadcasts, and the host's requests and broadcasts.
#include "vorna_video_paly/bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_store_services.h"
#include "tulo/error_zone.h"

namespace {

using namespace std::chrono_literals;
using app_test::FakeDesktopHost;
using app_test::keysOf;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using vorna::Json;

using app_test::Outcome;

class BridgeTest : public app_test::BridgeTestBase {
 protected:
  // Sends a request and returns its outcome, recorded as it completes.
  std::shared_ptr<Outcome> invoke(const std::string& event,
                                  std::optional<vorna::JsonMap> args = std::nullopt) {
    // Shared between the test and the recording coroutine, because the reply arrives after this
    // function has returned.
    auto outcome = std::make_shared<Outcome>();
    (void)app_test::record(bridge().invoke(event, std::move(args)), outcome);
    return outcome;
  }

  // The id of the request for `event`, once it has arrived.
  std::string requestId(const std::string& event) {
    // EXPECT is used because ASSERT cannot stand in a function with a return value. If the request
    // never arrives, the empty id lets the test go on and fail without dereferencing nothing.
    auto request = host.waitForRequest(event);
    EXPECT_TRUE(request) << event;
    return request ? request->id() : std::string();
  }

  // These two fakes reveal whether a host message had an effect, which matters most for those that
  // have to be refused or dropped.
  app_test::AudioManagerScope m_audio;
  app_test::FakeWindowServiceScope m_window;
};

TEST_F(BridgeTest, RequestEnvelopeHasIdEventAndAnEmptyObjectWithoutArgs) {
  invoke("sys.cookies");
  invoke("fact.event", vorna::JsonMap{{"arg1", "a"}});
  // Both requests are awaited together, so their order of arrival can be relied on as well.
  ASSERT_TRUE(host.waitForMessages(2));
  const auto& plain = host.received[0];
  EXPECT_EQ(plain.method, "base_req");
  EXPECT_THAT(keysOf(plain.envelope), ElementsAre("id", "event", "data"));
  // Decimal digits followed by at least one more lower-case hexadecimal digit.
  EXPECT_THAT(plain.id(), MatchesRegex("[0-9]+[0-9a-f]+"));
  // A request without arguments carries {} and not null, so the host can always expect an object.
  EXPECT_EQ(plain.data(), Json::object());
  EXPECT_EQ(host.received[1].data(), Json({{"arg1", "a"}}));
  EXPECT_NE(plain.id(), host.received[1].id());
}

TEST_F(BridgeTest, TextIsSentAsUnescapedUtf8AndInvalidUtf8IsReplaced) {
  // The byte 0xFF never occurs in valid UTF-8. It has to be replaced by U+FFFD, whose three bytes
  // are EF BF BD, instead of making the request fail.
  invoke("e", vorna::JsonMap{{"name", "当前"}, {"bad", std::string("a\xff")}});
  ASSERT_TRUE(host.waitForMessages(1));
  // Looks at the raw message text, since parsing would turn an escaped form into the same
  // characters and hide the difference.
  EXPECT_THAT(host.received[0].text, ::testing::HasSubstr("\"name\":\"当前\""));
  EXPECT_EQ(host.received[0].data()["bad"], "a\xEF\xBF\xBD");
}

TEST_F(BridgeTest, RepliesInReverseOrderCompleteEachRequestWithItsOwnData) {
  auto first = invoke("first");
  auto second = invoke("second");
  const std::string firstId = requestId("first");
  const std::string secondId = requestId("second");
  // Answering the second request first shows that replies are matched by id and not by order: the
  // first must still be open afterwards.
  host.reply(secondId, {{"n", 2}});
  FakeDesktopHost::spin();
  EXPECT_FALSE(first->done);
  EXPECT_EQ(second->data, Json({{"n", 2}}));
  host.reply(firstId, {{"n", 1}});
  FakeDesktopHost::spin();
  EXPECT_EQ(first->data, Json({{"n", 1}}));
  EXPECT_EQ(bridge().pendingCount(), 0u);
}

TEST_F(BridgeTest, ReplyCompletesWithDataOrFailsWithItsErrorText) {
  struct Case {
    const char* name;
    Json reply;  // without its id
    std::optional<Json> data;
    std::optional<std::string> error;
  };
  // A non-empty err_msg wins over any data beside it, while an empty one counts as no error.
  // Missing data then completes the request with null.
  const Case cases[] = {
      {"error text fails", {{"data", {{"a", 1}}}, {"err_msg", "x"}}, std::nullopt, "x"},
      {"empty error text completes", {{"data", {{"a", 1}}}, {"err_msg", ""}}, Json({{"a", 1}}), {}},
      {"empty error without data gives null", {{"err_msg", ""}}, Json(), {}},
      {"null data", {{"data", nullptr}}, Json(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name doubles as the event name, so the request of this row can be found among
    // those of earlier rows.
    auto outcome = invoke(c.name);
    // The id is made when the request is sent, so the reply can be finished only now, on a copy of
    // the constant row.
    Json reply = c.reply;
    reply["id"] = requestId(c.name);
    host.callText("base_res", reply.dump());
    FakeDesktopHost::spin();
    EXPECT_TRUE(outcome->done);
    // An empty optional means that the request did not complete with data; a Json() inside it
    // means that it completed with null.
    EXPECT_EQ(outcome->data, c.data);
    EXPECT_EQ(outcome->error, c.error);
  }
}

TEST_F(BridgeTest, RepeatedUnknownAndMalformedRepliesAreIgnored) {
  auto outcome = invoke("e");
  const std::string id = requestId("e");
  // Several rows carry the real id together with data or an err_msg of a wrong type. A bad reply
  // must not use up the request, or the proper reply that follows would find nothing to complete.
  const std::string malformed[] = {
      "not json",
      "[1]",
      Json({{"id", 7}, {"data", nullptr}}).dump(),
      Json({{"id", id}, {"data", {1, 2}}}).dump(),
      Json({{"id", id}, {"data", "text"}}).dump(),
      Json({{"id", id}, {"err_msg", 3}}).dump(),
      Json({{"id", id}, {"err_msg", nullptr}}).dump(),
      Json({{"id", "unknown"}, {"data", nullptr}}).dump(),
  };
  for (const auto& text : malformed) host.callText("base_res", text);
  // Here the argument is not even a text, so it has to be turned away before any parsing.
  host.call("base_res", tulo::EncodableValue(std::int32_t{5}));
  FakeDesktopHost::spin();
  EXPECT_FALSE(outcome->done);
  EXPECT_EQ(bridge().pendingCount(), 1u);

  host.reply(id, {{"n", 1}});
  // The request was already removed by the reply before it. This late error may neither replace
  // the data nor set an error.
  host.reply(id, {{"n", 2}}, "late");
  FakeDesktopHost::spin();
  EXPECT_EQ(outcome->data, Json({{"n", 1}}));
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(bridge().pendingCount(), 0u);
}

TEST_F(BridgeTest, BroadcastSendsAFreshIdAndAnEmptyObject) {
  bridge().broadcast("ON_TULO_WINDOW_VIDEO_CLOSE");
  ASSERT_TRUE(host.waitForMessages(1));
  const auto& message = host.received[0];
  EXPECT_EQ(message.method, "base_broadcast");
  EXPECT_THAT(keysOf(message.envelope), ElementsAre("id", "event", "data"));
  EXPECT_EQ(message.event(), "ON_TULO_WINDOW_VIDEO_CLOSE");
  EXPECT_EQ(message.data(), Json::object());
  EXPECT_FALSE(message.id().empty());
}

TEST_F(BridgeTest, AFailedChannelCallReachesTheErrorZoneAndLeavesTheRequestPending) {
  // An empty handler unregisters the channel's receiver, so each call on it fails.
  m_hub.nativeSide().setMessageHandler("node2uvo", {});  // nobody answers
  int errors = 0;
  tulo::ErrorZone zone([&](std::exception_ptr) { ++errors; });
  std::shared_ptr<Outcome> outcome;
  // Both calls must start inside the zone for their failures to be counted there.
  zone.run([&] {
    outcome = invoke("e");
    bridge().broadcast("b");
  });
  FakeDesktopHost::spin();
  // One error for the request and one for the broadcast.
  EXPECT_EQ(errors, 2);
  EXPECT_FALSE(outcome->done);
  // The failed send does not complete the request. It stays pending and its caller learns nothing
  // through the outcome.
  EXPECT_EQ(bridge().pendingCount(), 1u);
}

TEST_F(BridgeTest, UnknownHostRequestIsAnsweredInvalidMethodAtOnce) {
  host.request("h1", "window.nothing", Json::object());
  ASSERT_TRUE(host.waitForMessages(1));
  const auto& reply = host.received[0];
  EXPECT_EQ(reply.method, "base_res");
  // An error reply has no data member at all, not even a null one.
  EXPECT_EQ(reply.envelope, Json({{"id", "h1"}, {"err_msg", "invalid_method"}}));
  EXPECT_THAT(keysOf(reply.envelope), ElementsAre("id", "err_msg"));
}

TEST_F(BridgeTest, CloseIsAnsweredOnlyAfterTheWindowServiceHasClosed) {
  m_window->closeWait = 100ms;
  host.request("h2", "window.close", nullptr);
  // Lets the close begin and set its timer before the clock is moved; otherwise the time advanced
  // below might pass unnoticed.
  FakeDesktopHost::spin();
  EXPECT_EQ(m_window->closesStarted, 1);
  EXPECT_TRUE(host.messagesOf("base_res").empty());
  // Time is driven by the test's clock. After 99 of the 100 milliseconds there may be no reply,
  // and the last one brings it.
  m_clock.advance(99ms);
  EXPECT_TRUE(host.messagesOf("base_res").empty());
  m_clock.advance(1ms);
  ASSERT_TRUE(host.waitForMessages(1));
  EXPECT_EQ(m_window->closesFinished, 1);
  const auto reply = host.messagesOf("base_res").at(0);
  EXPECT_EQ(reply.envelope, Json({{"id", "h2"}, {"data", nullptr}}));
  EXPECT_THAT(keysOf(reply.envelope), ElementsAre("id", "data"));
}

TEST_F(BridgeTest, HostRequestsThatCannotBeCarriedOutAreAnsweredWithAnError) {
  struct Case {
    const char* name;
    Json request;
    std::string errMsg;
  };
  // An exception's text becomes the err_msg, whereas a request of the wrong shape gets the fixed
  // "invalid_request" without its handler being run. Each row has a readable id, which is what
  // makes an answer possible.
  const Case cases[] = {
      {"handler throws",
       {{"id", "a"}, {"event", "window.audioSeekTo"}, {"data", {{"position", "x"}}}},
       "position is not a number text"},
      {"event is not a text", {{"id", "b"}, {"event", 3}, {"data", nullptr}}, "invalid_request"},
      {"data is a list",
       {{"id", "c"}, {"event", "window.close"}, {"data", {1}}},
       "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes received[0] the reply to this row.
    host.received.clear();
    host.callText("base_req", c.request.dump());
    ASSERT_TRUE(host.waitForMessages(1));
    EXPECT_EQ(host.received[0].envelope, Json({{"id", c.request["id"]}, {"err_msg", c.errMsg}}));
  }
  EXPECT_TRUE(m_audio->calls.empty());
  // window.close is a known event, but with a list as data it must not even start.
  EXPECT_EQ(m_window->closesStarted, 0);
}

TEST_F(BridgeTest, MessagesWithoutAReadableIdOrObjectAreDropped) {
  // Without an id there is nothing to address an answer to, so even a known event is neither run
  // nor refused.
  host.callText("base_req", Json({{"event", "window.close"}, {"data", nullptr}}).dump());
  host.callText("base_req", Json({{"id", 1}, {"event", "window.close"}}).dump());
  host.callText("base_req", "[\"window.close\"]");
  host.callText("base_broadcast", "not json");
  // The event is known and would pause the audio, but data that is neither an object nor null
  // rules it out.
  host.callText("base_broadcast", Json({{"event", "window.audioPause"}, {"data", 1}}).dump());
  host.call("base_broadcast", tulo::EncodableValue(std::int32_t{1}));
  // The envelope is well formed; it is the channel method "other" that has no meaning here.
  host.callText("other", Json({{"id", "x"}, {"event", "window.close"}}).dump());
  FakeDesktopHost::spin();
  EXPECT_TRUE(host.received.empty());
  EXPECT_EQ(m_window->closesStarted, 0);
  EXPECT_TRUE(m_audio->calls.empty());
}

TEST_F(BridgeTest, HostBroadcastRunsTheHandlerAndIsNotAnswered) {
  host.broadcast("window.audioPause", Json::object());
  // As a request this would be answered with "invalid_method". As a broadcast it passes in
  // silence.
  host.broadcast("window.unknown", Json::object());
  FakeDesktopHost::spin();
  EXPECT_THAT(m_audio->calls, ElementsAre("pause"));
  EXPECT_TRUE(host.received.empty());
}

}  // namespace
