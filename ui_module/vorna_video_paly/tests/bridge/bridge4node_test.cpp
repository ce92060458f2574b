// The desktop application's ten events, carried out against recording fakes.
#include "vorna_video_paly/bridge/bridge4node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_store_services.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/json_value.h"
#include "vorna_video_paly/utils/request.h"

namespace {

using app_test::FakeDesktopHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorna::Json;

// The fixture subscribes to these names and records what arrives. An event published under a name
// missing here would leave no trace in Effects.
const char* const kBusNames[] = {"videoChanged", "audioChanged", "downloadOnSelectPath"};

// Everything the fakes saw, in one comparable value.
struct Effects {
  std::vector<std::string> audioCalls;   // the audio manager's
  std::vector<std::string> playerCalls;  // the player facade's
  // Counts closes that have finished, not ones that have merely started.
  int closes = 0;
  // The t0 text of each change event, turned into a number: "5" is recorded as 5.0.
  std::vector<double> initTimes;
  std::vector<std::pair<std::string, std::string>> cookies;
  // The inner "data" object of each fact.baseParams request that reached the host.
  std::vector<Json> baseParams;
  std::vector<std::pair<std::string, std::string>> busEvents;  // name, argument text

  // Member-wise comparison takes in a new field by itself, but effects() has to fill that field
  // and PrintTo has to print it.
  bool operator==(const Effects&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints both sides as
// JSON instead of raw bytes.
void PrintTo(const Effects& e, std::ostream* os) {
  *os << Json({{"audio", e.audioCalls},
               {"player", e.playerCalls},
               {"closes", e.closes},
               {"initTimes", e.initTimes},
               {"cookies", e.cookies},
               {"baseParams", e.baseParams},
               {"bus", e.busEvents}})
             .dump();
}

class HostEventsTest : public app_test::BridgeTestBase {
 protected:
  // The base class and the fakes below are already built when this body runs. The channel instance
  // is cleared here and again in the destructor, because it is reached globally and would
  // otherwise outlive a test.
  HostEventsTest() {
    vorna::DesktopChannel::setInstance(nullptr);
    for (const char* name : kBusNames) {
      // The handler captures this, so the subscription must not outlive the fixture. The name
      // pointer may be captured as it is, since it refers to a string literal.
      vorna::eventBus().on(name, [this, name](const std::any& argument) {
        m_bus.emplace_back(name, vorna::describe(argument));
      });
    }
  }
  // The table test runs all its rows in one fixture, so without this the calls of earlier rows
  // would add up. Each old scope is destroyed before its successor is built, so two of one kind
  // never overlap. The bus subscriptions stay in place; just their record is emptied.
  void resetFakes() {
    m_audio.reset();
    m_audio.emplace();
    m_player.reset();
    m_player.emplace();
    m_window.reset();
    m_window.emplace();
    m_funnel.reset();
    m_funnel.emplace();
    m_dio.reset();
    m_dio.emplace();
    host.received.clear();
    m_bus.clear();
  }

  ~HostEventsTest() override {
    // Runs while m_bus still exists, since members are destroyed after this body. A handler left
    // behind would append to a destroyed vector.
    for (const char* name : kBusNames) vorna::eventBus().off(name);
    vorna::DesktopChannel::setInstance(nullptr);
  }

  // Gathers the records into one value. The star opens the optional and the arrow then goes
  // through the scope to its fake.
  Effects effects() const {
    Effects e;
    e.audioCalls = (*m_audio)->calls;
    e.playerCalls = (*m_player)->calls;
    e.closes = (*m_window)->closesFinished;
    e.initTimes = (*m_funnel)->initTimes;
    e.cookies = (*m_dio)->cookies;
    // Base parameters have no fake of their own. They leave as ordinary requests, so they are
    // picked out of the host's messages, which also hold the replies to the test's own events.
    for (const auto& message : host.received) {
      if (message.method == "base_req" && message.event() == "fact.baseParams") {
        e.baseParams.push_back(message.data().at("data"));
      }
    }
    e.busEvents = m_bus;
    return e;
  }

  // Sends the event as a request; the reply's err_msg, or none when it
  // succeeded with data null.
  std::optional<std::string> request(const std::string& event, const Json& data) {
    host.request("r", event, data);
    auto reply =
        host.waitFor([](const FakeDesktopHost::Message& m) { return m.method == "base_res"; });
    // ASSERT_TRUE cannot be used in a function that returns a value. The check is recorded here,
    // and the text returned below then shows up in the caller as an error.
    EXPECT_TRUE(reply);
    if (!reply) return "no reply";
    if (reply->envelope.contains("err_msg")) return reply->envelope["err_msg"].get<std::string>();
    // Comparing the whole envelope also proves that a successful reply has no members beyond id
    // and data.
    EXPECT_EQ(reply->envelope, Json({{"id", "r"}, {"data", nullptr}}));
    return std::nullopt;
  }

  // The scopes are optional so that resetFakes() can rebuild them, and in_place makes them exist
  // from the start of each test.
  std::optional<app_test::AudioManagerScope> m_audio{std::in_place};
  std::optional<app_test::CaspenControllerScope> m_player{std::in_place};
  std::optional<app_test::FakeWindowServiceScope> m_window{std::in_place};
  std::optional<app_test::FakeSornReportScope> m_funnel{std::in_place};
  std::optional<app_test::FakeDioServiceScope> m_dio{std::in_place};
  std::vector<std::pair<std::string, std::string>> m_bus;
};

TEST_F(HostEventsTest, TheTableHoldsTheTenEvents) {
  std::vector<std::string> names;
  for (const auto& event : vorna::hostEvents()) names.emplace_back(event.name);
  // ElementsAre checks order and number as well as the names, so adding or moving a table entry
  // fails here.
  EXPECT_THAT(names, ElementsAre("window.videoChanged", "window.close", "window.audioChanged",
                                 "window.audioPlay", "window.audioPause", "window.audioSeekTo",
                                 "window.audioSetSpeed", "window.audioSetVolume",
                                 "download.onSelectPath", "tulo.updateCookies"));
  EXPECT_EQ(vorna::findHostEvent("window.nothing"), nullptr);
}

TEST_F(HostEventsTest, EachEventHasItsEffectsOrFailsWithoutAny) {
  const Json video = {{"t0", "1700000000123"}, {"type", "1"}, {"subType", "2"}, {"fid", "f1"}};
  struct Case {
    const char* name;
    std::string event;
    Json data;
    bool fails;
    Effects expected;
  };
  std::vector<Case> cases;
  // Starts from empty Effects and lets fill set what the event should cause. Whatever a row does
  // not set must therefore stay empty, so an unexpected extra call fails the row too.
  auto add = [&](const char* name, std::string event, Json data, bool fails, auto&& fill) {
    Effects expected;
    fill(expected);
    cases.push_back({name, std::move(event), std::move(data), fails, std::move(expected)});
  };
  // For failing rows this demands that the event is refused before it has touched any fake, the
  // bus or the base parameters.
  auto nothing = [](Effects&) {};
  // Rounding would give 13; the fraction is cut off instead.
  add("seek truncates", "window.audioSeekTo", {{"position", "12.9"}}, false,
      [](Effects& e) { e.audioCalls = {"seekTo(12, false)"}; });
  // Tells truncation from rounding down, which would give -1.
  add("seek toward zero", "window.audioSeekTo", {{"position", "-0.5"}}, false,
      [](Effects& e) { e.audioCalls = {"seekTo(0, false)"}; });
  // Numbers must arrive as text: the same 12 in quotes would be accepted.
  add("seek with a JSON number", "window.audioSeekTo", {{"position", 12}}, true, nothing);
  // The whole text has to be a number; a valid beginning such as "12" is not enough.
  add("seek with a non-number", "window.audioSeekTo", {{"position", "12s"}}, true, nothing);
  // Many number parsers accept "inf", but no whole position can be made of it, so it has to be
  // refused.
  add("seek to infinity", "window.audioSeekTo", {{"position", "inf"}}, true, nothing);
  add("seek without data", "window.audioSeekTo", nullptr, true, nothing);
  add("speed unrounded", "window.audioSetSpeed", {{"speed", "1.26"}}, false,
      [](Effects& e) { e.audioCalls = {"handleSpeed(1.26)"}; });
  add("speed absent", "window.audioSetSpeed", Json::object(), true, nothing);
  add("volume", "window.audioSetVolume", {{"volume", "55.55"}}, false,
      [](Effects& e) { e.audioCalls = {"handleVolume(55.55)"}; });
  add("volume as a JSON number", "window.audioSetVolume", {{"volume", 50}}, true, nothing);
  // Play is recorded by the player facade, while the pause in the next row goes to the audio
  // manager.
  add("play", "window.audioPlay", nullptr, false, [](Effects& e) { e.playerCalls = {"play"}; });
  add("pause", "window.audioPause", Json::object(), false,
      [](Effects& e) { e.audioCalls = {"pause"}; });
  add("close", "window.close", nullptr, false, [](Effects& e) { e.closes = 1; });
  // Null data succeeds and does nothing, whereas the empty object two rows down fails for want of
  // str.
  add("cookies with null data", "tulo.updateCookies", nullptr, false, nothing);
  add("cookies", "tulo.updateCookies", {{"str", "a=1; b=2"}}, false, [](Effects& e) {
    e.cookies = {{vorna::DioService::BASE_URL(), "a=1; b=2"}};
  });
  add("cookies without str", "tulo.updateCookies", Json::object(), true, nothing);
  // The chosen path is not passed on: the bus argument is described as null although the data
  // holds "/x".
  add("download path chosen", "download.onSelectPath", {{"path", "/x"}}, false, [](Effects& e) {
    e.busEvents = {{"downloadOnSelectPath", "null"}};
  });
  // One event has three effects: t0 becomes the funnel's start time, type and subType go out as
  // b_type and b_stype, and the bus receives the complete data. The bus argument is compared as
  // dumped text.
  add("video changed", "window.videoChanged", video, false, [&](Effects& e) {
    e.initTimes = {1700000000123.0};
    e.baseParams = {Json({{"video_entry_type", "originalWindow"},
                          {"b_type", "1"},
                          {"b_stype", "2"},
                          {"b_from", nullptr}})};
    e.busEvents = {{"videoChanged", video.dump()}};
  });
  // Since nothing may have happened on failure, t0 has to be checked before the base parameters
  // are sent or the bus is notified.
  add("video changed without t0", "window.videoChanged", {{"fid", "f1"}}, true, nothing);
  add("video changed with a numeric t0", "window.videoChanged", {{"t0", 17}}, true, nothing);
  add("video changed without data", "window.videoChanged", nullptr, true, nothing);
  // Unlike the video event, the base parameters hold a single fixed entry and take nothing from
  // the data.
  add("audio changed", "window.audioChanged", {{"t0", "5"}, {"fid", "a"}}, false, [](Effects& e) {
    e.initTimes = {5.0};
    e.baseParams = {Json({{"audio_entry_type", "originalWindow"}})};
    e.busEvents = {{"audioChanged", Json({{"t0", "5"}, {"fid", "a"}}).dump()}};
  });
  add("audio changed without t0", "window.audioChanged", {{"fid", "a"}}, true, nothing);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetFakes();
    const std::optional<std::string> error = request(c.event, c.data);
    EXPECT_EQ(error.has_value(), c.fails) << error.value_or("");
    if (error) {
      EXPECT_FALSE(error->empty());
    }
    // Read as soon as the reply is in, without a further spin, so the effects must be complete by
    // the time the event is answered.
    EXPECT_EQ(effects(), c.expected);
  }
}

TEST_F(HostEventsTest, VideoChangedForTheSameMediaStillReopensTheFunnelAndNotifies) {
  const Json data = {{"t0", "10"}, {"fid", "f1"}, {"position", "3"}};
  EXPECT_EQ(request("window.videoChanged", data), std::nullopt);
  // Drops the first call's messages, so the single base parameter request counted below belongs to
  // the second call. The funnel and bus records are kept and cover both.
  host.received.clear();
  Json moved = data;
  moved["position"] = "9";
  EXPECT_EQ(request("window.videoChanged", moved), std::nullopt);
  EXPECT_EQ((*m_funnel)->initTimes, (std::vector<double>{10.0, 10.0}));
  EXPECT_EQ(effects().baseParams.size(), 1u);
  EXPECT_EQ(m_bus.size(), 2u);
  // The second notification carries the new position "9", not a copy of the first data.
  EXPECT_EQ(m_bus[1], std::make_pair(std::string("videoChanged"), moved.dump()));
}

TEST_F(HostEventsTest, BroadcastCookiesSendNoDataInitialisedReport) {
  host.broadcast("tulo.updateCookies", {{"str", "k=v"}});
  // A broadcast has no reply to wait for, so the event loop is simply given time to deliver it.
  FakeDesktopHost::spin();
  EXPECT_EQ(vorna::desktopChannel().cookieText(), "k=v");
  EXPECT_EQ((*m_funnel)->dataInits, 0);
  // Neither an answer nor a request of the module's own may follow the broadcast.
  EXPECT_THAT(host.received, IsEmpty());
}

}  // namespace
