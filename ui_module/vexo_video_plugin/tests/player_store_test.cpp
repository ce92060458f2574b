// The per-player store: the reducers and the log middleware's statistics
// record and maps, driven by StatActions whose data carries a recording
// statistics observer, on the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "tulo/manual_clock.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/store/middleware.h"
#include "vexo_video_plugin/store/reducer.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using vexo::ErrorInfo;
using vexo::ErrorType;
using vexo::EventData;
using vexo::Json;
using vexo::PlayerState;
using vexo::StatAction;
using vexo::VideoPlayerValue;

// Receives the maps the log middleware builds and appends them, in arrival order, to one list per
// kind. The tests read the lists' sizes as well as their contents, so a map sent twice shows up as
// a failure too.
class RecordingStatObserver : public vexo::VideoStatObserver {
 public:
  void onStartStat(const Json& map) override { starts.push_back(map); }
  void onStopStat(const Json& map) override { stops.push_back(map); }
  void onClickStat(const Json& map) override { clicks.push_back(map); }
  void onPerformanceStat(const Json& map) override { performance.push_back(map); }
  std::vector<Json> starts, stops, clicks, performance;
};

// Drives the store with a fixed source and a fixed player value. Members are built in declaration
// order, so clock has to stay above clockScope, which is initialised from it.
class PlayerStoreTest : public ::testing::Test {
 protected:
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  vexo::ScopedDebugCapture debug;
  std::shared_ptr<RecordingStatObserver> stats = std::make_shared<RecordingStatObserver>();
  vexo::VideoStore store{vexo::buildReducer(), vexo::initialVideoState(), vexo::buildMiddleware()};
  // stat() sends this value along with the event. It is the origin of "60000", "1920.0" and
  // "1080.0" in the maps, and a test may replace it before its next stat().
  VideoPlayerValue value =
      VideoPlayerValue().copyWith({.duration = 60'000ms, .size = vexo::VideoSize{1920, 1080}});

  // Gives the store its source before the first statistic. The start position is in seconds: 7
  // here comes out as "7000" in play_pos.
  void SetUp() override {
    vexo::VideoSource source;
    source.autoPlay = true;
    source.startPosition = 7;
    store.dispatch(vexo::InitAction{source, vexo::StatInfo{}});
  }

  void stat(const std::string& name, Json data = Json::object(),
            std::optional<ErrorInfo> error = std::nullopt, bool withValue = true) {
    EventData eventData = EventData::fromJson(data);
    // The observer travels inside the event data as a shared pointer, which JSON cannot hold, so
    // it is added after the conversion.
    eventData.set("statObserver", std::shared_ptr<vexo::VideoStatObserver>(stats));
    store.dispatch(StatAction{{name, eventData},
                              error,
                              withValue ? std::optional<VideoPlayerValue>(value) : std::nullopt});
  }
  // Looks into the store on each call, so the answer follows the latest dispatch.
  const vexo::StatInfo& record() const { return store.state().statInfo; }
  // Brings the record to a successful start. The 250 ms between loading and init become the start
  // map's load_time.
  void started() {
    stat("onStartLoading");
    clock.advance(250ms);
    stat("onInit");
  }
};

TEST_F(PlayerStoreTest, StartMapFollowsTheRecord) {
  started();
  ASSERT_EQ(stats->starts.size(), 1u);
  // Comparing the dumped text pins the order of the keys and the fact that numbers are sent as
  // strings, not just the values.
  EXPECT_EQ(stats->starts[0].dump(), Json({{"result", "1"},
                                           {"auto", "1"},
                                           {"play_pos", "7000"},
                                           {"code", "-2"},
                                           {"load_time", "250"},
                                           {"video_dur", "60000"},
                                           {"video_width", "1920.0"},
                                           {"video_height", "1080.0"},
                                           {"scr", "2"}})
                                         .dump());
  EXPECT_EQ(store.state().shellState, vexo::ShellState::Video);
}

// A code carried by the error wins over the one derived from its type: a player error gives "199"
// on its own but "5" when it brings 5. Without an error the code is "-1".
TEST_F(PlayerStoreTest, ErrorBeforeTheFirstFrameGivesAFailedStartWithTheMappedCode) {
  struct Case {
    std::optional<ErrorInfo> error;
    const char* code;
  };
  const Case cases[] = {
      {ErrorInfo{ErrorType::net, std::nullopt}, "100"},
      {ErrorInfo{ErrorType::vps, std::nullopt}, "101"},
      {ErrorInfo{ErrorType::player, std::nullopt}, "199"},
      {ErrorInfo{ErrorType::player, 5}, "5"},
      {std::nullopt, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // All cases share one store and one observer, so the list is emptied before the next load and
    // error; otherwise the size check would count earlier failures.
    stats->starts.clear();
    stat("onStartLoading");
    stat("onError", Json::object(), c.error);
    ASSERT_EQ(stats->starts.size(), 1u);
    EXPECT_EQ(stats->starts[0]["result"], "0");
    EXPECT_EQ(stats->starts[0]["code"], c.code);
  }
}

// Completion alone already sends the stop map, so the destroy that follows must not add a second
// one.
TEST_F(PlayerStoreTest, CompletionThenDestroyGivesOneStopMap) {
  started();
  stat("onComplete");
  stat("onDestroy");
  ASSERT_EQ(stats->stops.size(), 1u);
  EXPECT_EQ(stats->stops[0]["complete"], "1");
  EXPECT_EQ(stats->stops[0]["result"], "0");
  // The shell reducer resets the record after the middleware took the stop.
  EXPECT_EQ(store.state().shellState, vexo::ShellState::Init);
  // These are the values after the reset. The map above still says "1" because it was built before
  // that.
  EXPECT_EQ(record().complete, "2");
  EXPECT_EQ(record().loop, 1);
}

// Counterpart of the completed case: the stop map now comes from the destroy itself, and its
// play_pos is the last reported position, 1500.
TEST_F(PlayerStoreTest, DestroyWithoutCompletionAfterAStartGivesResultTwo) {
  started();
  stat("onProgressUpdate", {{"position", 1500}});
  stat("onDestroy");
  ASSERT_EQ(stats->stops.size(), 1u);
  const Json& stop = stats->stops[0];
  EXPECT_EQ(stop["complete"], "0");
  EXPECT_EQ(stop["result"], "2");
  EXPECT_EQ(stop["play_pos"], "1500");
  EXPECT_EQ(stop["video_dur"], "60000");
  EXPECT_EQ(stop["list_play_tm"], "0");
  std::vector<std::string> keys;
  // items() walks the object in its own order, so ElementsAre checks the order of the keys along
  // with their names.
  for (const auto& [key, v] : stop.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("auto", "play_pos", "video_dur", "play_tm", "loop",
                                           "list_play_tm", "start_time", "complete", "video_width",
                                           "video_height", "scr", "result"));
}

TEST_F(PlayerStoreTest, NoStopMapWithoutADuration) {
  started();
  // The start still saw 60000 ms, but the value sent with the destroy has no duration, and that is
  // enough to suppress the map.
  value = VideoPlayerValue();
  stat("onDestroy");
  EXPECT_TRUE(stats->stops.empty());
}

// Play time is clock time between events, not the difference of positions. Two steps of 1000 give
// 2000, and the pause 500 ms later adds its part for 2500.
TEST_F(PlayerStoreTest, PlayTimeSumsProgressIntervalsAndSkipsTheGapAfterAPause) {
  started();
  stat("onProgressUpdate", {{"position", 0}});
  clock.advance(1000ms);
  stat("onProgressUpdate", {{"position", 1000}});
  clock.advance(1000ms);
  stat("onProgressUpdate", {{"position", 2000}});
  EXPECT_EQ(record().playTime, 2000);
  clock.advance(500ms);
  stat("onPause");
  EXPECT_EQ(record().playTime, 2500);
  clock.advance(10'000ms);
  // The first progress after a pause only sets a new starting mark, so the 10 seconds before it
  // are not counted. The next one adds 1000 and gives 3500.
  stat("onProgressUpdate", {{"position", 2500}});
  EXPECT_EQ(record().playTime, 2500);
  clock.advance(1000ms);
  stat("onProgressUpdate", {{"position", 3500}});
  EXPECT_EQ(record().playTime, 3500);
  EXPECT_EQ(record().currentPos, 3500);
  // The log line shows the sum before the pause added its 500 ms.
  EXPECT_TRUE(debug.contains("video-stat before pause 2000"));
}

TEST_F(PlayerStoreTest, PlayTimeOverADayReportsTheDuration) {
  started();
  stat("onProgressUpdate");
  // One millisecond more than a day. A sum that large is not reported; play_tm takes the 60000 ms
  // duration instead.
  clock.advance(std::chrono::milliseconds(86'400'001));
  stat("onProgressUpdate");
  stat("onComplete");
  ASSERT_EQ(stats->stops.size(), 1u);
  EXPECT_EQ(stats->stops[0]["play_tm"], "60000");
}

TEST_F(PlayerStoreTest, FullScreenEnteredAndLeftLeavesScreenTwo) {
  started();
  stat("onEnterFullScreen");
  EXPECT_EQ(record().screen, "1");
  stat("onExitFullScreen");
  EXPECT_EQ(record().screen, "2");
}

// Time belongs to the scene in force while it passes. Playback begins in "default" without being
// told, so the first 3000 ms go there and the next 2000 ms to "pip".
TEST_F(PlayerStoreTest, SceneChangesBookThePlayTimePerScene) {
  started();
  stat("onProgressUpdate");
  clock.advance(3000ms);
  stat("onProgressUpdate");
  stat("onContinue", {{"scene", "pip"}});
  clock.advance(2000ms);
  stat("onProgressUpdate");
  stat("onContinue", {{"scene", "pip"}});  // the same scene changes nothing
  stat("onContinue", {{"scene", "default"}});
  EXPECT_EQ(record().playTimeSceneMap,
            (std::map<std::string, std::int64_t>{{"default", 3000}, {"pip", 2000}}));
  clock.advance(1000ms);
  stat("onProgressUpdate");
  stat("onComplete");
  // Returning to a scene adds to its earlier entry: 3000 + 1000 = 4000.
  EXPECT_EQ(record().playTimeSceneMap.at("default"), 4000);
}

TEST_F(PlayerStoreTest, ClickPerformanceLoopAndReplay) {
  started();
  stat("onProgressUpdate", {{"position", 4200}});
  stat("onPanelClick", {{"result", "pause"}});
  stat("onPanelClick");
  ASSERT_EQ(stats->clicks.size(), 2u);
  EXPECT_EQ(stats->clicks[0].dump(), R"({"play_pos":"4200","result":"pause"})");
  EXPECT_TRUE(stats->clicks[1]["result"].is_null());
  stat("onStat", {{"values", {{"fps", 25}, {"codec", "h264"}}}});
  ASSERT_EQ(stats->performance.size(), 1u);
  // The number 25 is sent as a string, and the keys keep the order in which they were given.
  EXPECT_EQ(stats->performance[0].dump(), R"({"fps":"25","codec":"h264"})");
  stat("onLoop");
  EXPECT_EQ(record().loop, 2);
  clock.advance(100ms);
  stat("onReplay");
  EXPECT_EQ(record().loop, 1);
  EXPECT_EQ(record().result, "1");
  // The first start map had "250", so "0" can only come from a further start map sent by the
  // replay. The 100 ms before it do not count as loading.
  EXPECT_EQ(stats->starts.back()["load_time"], "0");
}

// A pause that arrives after an error must not hide it: state and error info both stay. A start
// does replace the state and clears the error.
TEST_F(PlayerStoreTest, PlayerStateReducerKeepsTheErrorAgainstAPause) {
  store.dispatch(vexo::PlayerStateAction{PlayerState::error, ErrorInfo{ErrorType::net, 1}});
  store.dispatch(vexo::PlayerStateAction{PlayerState::paused, std::nullopt});
  EXPECT_EQ(store.state().playerState, PlayerState::error);
  EXPECT_EQ(store.state().errorInfo, (ErrorInfo{ErrorType::net, 1}));
  store.dispatch(vexo::PlayerStateAction{PlayerState::started, std::nullopt});
  EXPECT_EQ(store.state().playerState, PlayerState::started);
  EXPECT_FALSE(store.state().errorInfo);
  EXPECT_TRUE(debug.contains("player state: started"));
}

// No InitAction is dispatched here, so the store has no source. Subscribers are still told of both
// actions and the shell state still changes, but the error's -2 does not reach the record.
TEST(PlayerStoreWithoutSource, StatisticsWaitForASource) {
  vexo::VideoStore store{vexo::buildReducer(), vexo::initialVideoState(), vexo::buildMiddleware()};
  int told = 0;
  store.subscribe([&](const vexo::VideoState&) { ++told; });
  store.dispatch(StatAction{{"onError", std::nullopt}, ErrorInfo{ErrorType::vps, -2}, {}});
  store.dispatch(StatAction{{"onStartLoading", std::nullopt}, {}, {}});
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(store.state().statInfo.code.is_null());
  EXPECT_EQ(store.state().shellState, vexo::ShellState::Video);
}

}  // namespace
}  // namespace vexo_test
