// Switching to another video end to end: the video manager with the real
// player factory over the scripted native player, the real initialise
// actions against the local cloud-drive service and a fake desktop
// application, on the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "caspen_test_base.h"
#include "launched_video_manager.h"
#include "recording_bridge_services.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "recording_ui_state.h"
#include "recording_window_manager.h"
#include "state_printers.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/utils/shared_preferences.h"
#include "vorna_video_paly/utils/window_service.h"

namespace {

using namespace std::chrono_literals;
using vorna::Json;

constexpr char kPlay[] = "/1/clouddrive/file/v2/play";
constexpr char kFileInfo[] = "/1/clouddrive/file/info";
constexpr char kSwitchReport[] = "/1/clouddrive/behavior/event/report";
constexpr char kFolder[] = "/1/clouddrive/file/current/list";

std::string page(const Json& data) {
  return Json{{"status", 200}, {"code", 0}, {"message", "ok"}, {"data", data}}.dump();
}

// Follows the next episode the manager announces ("" for a record without a
// file id, "none" for no record).
class NextEpisodeObserver final : public vorna::VideoManagerEventObserver {
 public:
  void onNextPlayVideoChange(const std::shared_ptr<vorna::CloudVideoTabSeriesVideo>& next) override {
    announced.push_back(next ? next->fid() : "none");
  }
  std::vector<std::string> announced;
};

// What a load leaves in the video slice, without the values that playback
// itself keeps changing.
vorna::VideoState loadOutcome(vorna::VideoState state) {
  state.hoverOff = false;
  state.isPlaying = false;
  state.downloadSpeed.reset();
  state.isStartLoading.reset();
  state.isFinishDownload = false;
  return state;
}

class VideoSwitchEndToEndTest : public app_test::CaspenTest {
 protected:
  void SetUp() override {
    CaspenTest::SetUp();
    cloud().reset();
    app_test::installLaunchedVideoManager(manager, m_dir, host);
  }
  void TearDown() override {
    app_test::removeLaunchedVideoManager();
    CaspenTest::TearDown();
  }

  // The cloud-drive calls of `path` whose body names `fid`.
  static std::size_t callsFor(const std::string& path, const std::string& fid) {
    std::size_t count = 0;
    for (const auto& request : cloud().requests()) {
      if (request.path == path && request.body.find("\"" + fid + "\"") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }
  void videoChanged(const std::string& fid) {
    vorna::eventBus().emit(
        "videoChanged", Json{{"fid", fid}, {"type", "3"}, {"subType", "301"}, {"from", "103002"}});
    pump();
  }
  static void notPlaying() {
    vorna::UpdateVideoStateAction stopped;
    stopped.isPlaying = false;
    vorna::store().dispatch(stopped);
  }
  // The desktop application's requests for `event`, in order.
  std::vector<Json> hostRequests(const std::string& event) const {
    std::vector<Json> found;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == event) found.push_back(message.data());
    }
    return found;
  }
  std::size_t videoStops() const {
    std::size_t count = 0;
    for (const Json& data : hostRequests("fact.others")) {
      if (data.value("eventId", "") == "12003" && data.value("arg1", "") == "video_stop") ++count;
    }
    return count;
  }
  // The file ids of the play requests, in order.
  static std::vector<std::string> playedFids() {
    std::vector<std::string> fids;
    for (const auto& request : cloud().requests()) {
      if (request.path != kPlay) continue;
      const Json body = Json::parse(request.body, nullptr, false);
      fids.push_back(body.is_object() ? body.value("fid", "") : "");
    }
    return fids;
  }
  // The fields of the last "video_stop" the host heard (null when none).
  Json lastStop() const {
    Json found;
    for (const Json& data : hostRequests("fact.others")) {
      if (data.value("eventId", "") == "12003" && data.value("arg1", "") == "video_stop")
        found = data.value("data", Json());
    }
    return found;
  }
  // The native player fails before its first frame (the address answers 404).
  void failTheVideo() {
    ASSERT_TRUE(caspen->player());
    sendNative(caspen->player()->controller(), {{"event", "onError"}, {"extra", -13}});
    ASSERT_TRUE(waitFor([] { return vorna::store().state().video.error.has_value(); }));
  }
  // Plays the launched video with its report and download-speed timers
  // running, runs `leave`, and checks that the host heard the stop once and
  // that no timer of the old video fires afterwards.
  void leaveThePlayingVideo(const std::function<void()>& leave) {
    playLaunchedVideo();
    sendNative(caspen->player()->controller(), {{"event", "onDownloadSpeed"}, {"speed", 0}});
    ASSERT_TRUE(waitFor([&] { return manager->reportTimer().isActive(); }));
    ASSERT_TRUE(manager->downloadSpeedTimer().isActive());
    ASSERT_EQ(videoStops(), 0u);
    leave();
    waitFor([] { return false; }, 30ms);
    EXPECT_EQ(videoStops(), 1u);
    EXPECT_FALSE(manager->reportTimer().isActive());
    EXPECT_FALSE(manager->downloadSpeedTimer().isActive());
    host.received.clear();
    advance(181s);
    waitFor([] { return false; }, 30ms);
    for (const Json& data : hostRequests("fact.event")) EXPECT_NE(data.value("arg1", ""), "play_time");
  }
  // Starts the launched video and lets its player report "onInit".
  void playLaunchedVideo() {
    auto created = start(manager->createPlayer());
    ASSERT_TRUE(waitFor([&] { return created->done; }));
    ASSERT_EQ(created->error, "");
    ASSERT_TRUE(caspen->player());
    initialize(caspen->player());
    ASSERT_FALSE(vorna::store().state().video.isLoading);
  }

  app_test::FakeWindowServiceScope window;
  app_test::SornReportScope sorn;
  app_test::UiStateScope uiState;
  std::shared_ptr<vorna::VideoManager> manager = std::make_shared<vorna::VideoManager>();
};

TEST_F(VideoSwitchEndToEndTest, AVideoChangedMessageSwitchesTheReusedPlayerToTheNewFile) {
  playLaunchedVideo();
  auto player = caspen->player();
  m_script->answer("position", 4'000);
  notPlaying();
  bus.clear();
  const std::size_t reportsBefore = callsFor(kSwitchReport, "fid-video");

  videoChanged("fid-next");
  ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") == 1; }));
  EXPECT_EQ(window->shows, 1);
  EXPECT_EQ(manager->mediaSource().fid, "fid-next");
  EXPECT_EQ(callsFor(kPlay, "fid-next"), 1u);
  // The old video's progress went out before the switch.
  EXPECT_GT(callsFor(kSwitchReport, "fid-video"), reportsBefore);
  EXPECT_EQ(caspen->player(), player);
  EXPECT_FALSE(player->videoSource().autoPlay);
  EXPECT_EQ(player->videoSource().url, cloud().baseUrl() + "/media/sample.mp4");
  EXPECT_TRUE(vorna::store().state().video.isLoading);

  // The switched player's events reach the bus, start the video and end the
  // loading.
  initialize(player);
  ASSERT_TRUE(waitFor([&] { return vorna::store().state().video.isPlaying; }));
  EXPECT_EQ(busCount("onStartLoading"), 1);
  EXPECT_EQ(busCount("onInit"), 1);
  EXPECT_FALSE(vorna::store().state().video.isLoading);
  EXPECT_EQ(manager->mediaSource().fid, "fid-next");
}

TEST_F(VideoSwitchEndToEndTest, ASecondSwitchStopsTheFirstOnesPollingAndPlays) {
  playLaunchedVideo();
  notPlaying();
  bus.clear();
  videoChanged("fid-transcoding");
  ASSERT_TRUE(waitFor([] { return callsFor(kPlay, "fid-transcoding") == 1; }));
  ASSERT_TRUE(waitFor([] { return vorna::store().state().video.isTranscoding; }));
  videoChanged("fid-third");
  ASSERT_TRUE(waitFor([] { return callsFor(kPlay, "fid-third") == 1; }));
  ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") >= 1; }));
  initialize(caspen->player());
  ASSERT_TRUE(waitFor([&] { return vorna::store().state().video.isPlaying; }));
  const vorna::VideoState playing = vorna::store().state().video;
  ASSERT_TRUE(playing.data && !playing.data->empty());
  ASSERT_FALSE(playing.fileName.empty());
  for (int round = 0; round < 4; ++round) {
    advance(5s);
    waitFor([] { return false; }, 30ms);
  }
  EXPECT_EQ(callsFor(kPlay, "fid-transcoding"), 1u);
  EXPECT_EQ(manager->mediaSource().fid, "fid-third");
  EXPECT_FALSE(vorna::store().state().video.isLoading);
  // The abandoned poll's wake-up reports no failure over the playing video.
  const vorna::VideoState after = vorna::store().state().video;
  EXPECT_FALSE(after.error);
  EXPECT_FALSE(after.isTranscoding);
  EXPECT_EQ(loadOutcome(after), loadOutcome(playing));
}

// Answers of an abandoned load that arrive after the next video plays write
// nothing of the old file into the slice.
TEST_F(VideoSwitchEndToEndTest, LateAnswersOfAnAbandonedLoadLeaveTheNewVideosSlice) {
  struct Case {
    const char* name;
    fake_cloud::Route route;
    std::string body;
    // The monitor record the old load still sends: its message and whether
    // it carries the old file id.
    std::string record;
    bool withFid;
  };
  const Case cases[] = {
      {"file information",
       {"GET", kFileInfo, std::make_pair(std::string("fid"), std::string("fid-slow"))},
       R"({"code":0,"data":{"fid":"fid-slow","file_name":"slow.mp4","pdir_fid":"0",)"
       R"("file_source":"USER"}})",
       "视频信息加载成功",
       false},
      {"refused file information",
       {"GET", kFileInfo, std::make_pair(std::string("fid"), std::string("fid-slow"))},
       R"({"code":31001,"message":"gone"})",
       "视频信息加载失败",
       true},
      {"play information",
       {"POST", kPlay, std::make_pair(std::string("fid"), std::string("fid-slow"))},
       R"({"code":0,"data":{"default_resolution":"low","video_list":[{"resolution":"low",)"
       R"("video_info":{"url":"{{base}}/media/old.mp4","duration":1},"trans_status":"success",)"
       R"("accessable":true}]},"metadata":{"tq_gap":0}})",
       "播放信息加载成功",
       false},
  };
  playLaunchedVideo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notPlaying();
    bus.clear();
    const std::string gate = std::string("old ") + c.name;
    cloud().script(c.route, {fake_cloud::Answer::held(gate, c.body)});
    videoChanged("fid-slow");
    ASSERT_TRUE(waitFor([&] { return cloud().heldCount(gate) == 1; }));
    const std::string next = std::string("fid-next-") + c.name[0];
    videoChanged(next);
    ASSERT_TRUE(waitFor([&] { return callsFor(kPlay, next) == 1; }));
    ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") >= 1; }));
    initialize(caspen->player());
    ASSERT_TRUE(waitFor([&] { return vorna::store().state().video.isPlaying; }));
    const vorna::VideoState playing = vorna::store().state().video;

    app_test::PerformanceRecorderScope performance;
    cloud().release(gate);
    ASSERT_TRUE(waitFor([&] { return cloud().heldCount(gate) == 0; }));
    waitFor([] { return false; }, 200ms);
    std::vector<perfwatch::CustomEvent> sent;
    for (const auto& record : performance->customEvents())
      if (record.message == c.record) sent.push_back(record);
    ASSERT_EQ(sent.size(), 1u);
    if (c.withFid) {
      EXPECT_EQ(sent[0].dimension2, "fid-slow");
    }
    EXPECT_EQ(loadOutcome(vorna::store().state().video), loadOutcome(playing));
    EXPECT_NE(vorna::store().state().video.fid, "fid-slow");
    EXPECT_EQ(manager->mediaSource().fid, next);
    EXPECT_EQ(caspen->player()->videoSource().url, cloud().baseUrl() + "/media/sample.mp4");
  }
}

TEST_F(VideoSwitchEndToEndTest, AVideoThatEndsPlaysTheNextFileOfItsFolder) {
  const auto direction = [](const char* value) {
    return std::make_pair(std::string("direction"), std::string(value));
  };
  cloud().script(
      {"GET", kFolder, direction("after")},
      {fake_cloud::Answer::reply(
          page({{"cur", {{"fid", "fid-video"}, {"file_name", "sample.mp4"}}},
                {"list", Json::array({{{"fid", "fid-next"}, {"file_name", "next.mp4"}}})}}))});
  cloud().script({"GET", kFolder, direction("before")},
                 {fake_cloud::Answer::reply(page({{"list", Json::array()}}))});
  NextEpisodeObserver next;
  manager->addObserver(&next);
  playLaunchedVideo();
  // The folder list and the prepared handler each announce the next file.
  ASSERT_TRUE(waitFor([&] { return next.announced.size() >= 2; }))
      << ::testing::PrintToString(next.announced);
  waitFor([] { return false; }, 50ms);
  EXPECT_THAT(next.announced, ::testing::Each(std::string("fid-next")));
  ASSERT_TRUE(manager->nextVideo());
  EXPECT_EQ(manager->nextVideo()->fileName(), "next.mp4");

  bus.clear();
  sendNative(caspen->player()->controller(), {{"event", "completed"}});
  ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") == 1; }));
  EXPECT_EQ(callsFor(kPlay, "fid-next"), 1u);
  initialize(caspen->player());
  ASSERT_TRUE(waitFor([&] { return vorna::store().state().video.isPlaying; }));
  EXPECT_FALSE(vorna::store().state().video.isLoading);
  EXPECT_EQ(manager->mediaSource().fid, "fid-next");
  EXPECT_EQ(hostRequests("player.onComplete").size(), 1u);
  EXPECT_THAT(playedFids(), ::testing::ElementsAre("fid-video", "fid-next"));
  manager->removeObserver(&next);
}

TEST_F(VideoSwitchEndToEndTest, ASwitchReportsTheOldVideosStopAndEndsItsTimers) {
  leaveThePlayingVideo([this] {
    bus.clear();
    videoChanged("fid-next");
    ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") == 1; }));
    EXPECT_EQ(callsFor(kPlay, "fid-next"), 1u);
  });
}

// The window's close and hide destroy the player through the factory.
TEST_F(VideoSwitchEndToEndTest, ADestroyedPlayerReportsItsStopAndEndsItsTimers) {
  leaveThePlayingVideo([this] {
    auto destroyed = start(caspen->destroy());
    ASSERT_TRUE(waitFor([&] { return destroyed->done; }));
  });
}

// A video whose player failed before it showed anything is left by a switch
// and by the window's close alike: each reports that video's stop once, with
// the same fields (the failure's code and message among them).
TEST_F(VideoSwitchEndToEndTest, TheCloseOfAFailedVideoReportsItsStopAsASwitchAwayDoes) {
  auto created = start(manager->createPlayer());
  ASSERT_TRUE(waitFor([&] { return created->done; }));
  ASSERT_EQ(created->error, "");
  failTheVideo();
  bus.clear();
  host.received.clear();
  videoChanged("fid-next");
  ASSERT_TRUE(waitFor([&] { return busCount("onStartLoading") == 1; }));
  ASSERT_EQ(videoStops(), 1u);
  const Json switched = lastStop();
  EXPECT_EQ(switched["error_code"], -13);
  EXPECT_EQ(switched["is_prepared"], 0);

  // The next video fails too, and the window closes on it.
  failTheVideo();
  host.received.clear();
  app_test::WindowManagerScope windowManager;
  windowManager->preventClose = true;
  vorna::WindowService service;
  auto closed = start(service.onWindowClose());
  ASSERT_TRUE(waitFor([&] { return closed->done; }));
  ASSERT_EQ(closed->error, "");
  EXPECT_EQ(videoStops(), 1u);
  const Json stop = lastStop();
  EXPECT_EQ(app_test::keysOf(stop), app_test::keysOf(switched));
  for (const char* key : {"video_dur", "play_dur", "is_prepared", "error_code", "error_msg"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stop.value(key, Json()), switched.value(key, Json()));
  }
  EXPECT_TRUE(stop.value("play_t3", Json()).is_number());
}

// Every road out of a video, from every state it can be in, reports that
// video's stop exactly once, with the fields of that state; a switch reports
// it before the next video's "video_play", and the next video's own stop
// comes only when the window closes on it.
enum class VideoAt { playInfoFailed, playerFailed, loading, playing };
enum class Road {
  windowManagersClose,  // the window's close button
  hostsClose,           // the host's "window.close": hidden, then closed
  videoChanged,         // the host's next video
  seriesList,           // a row of the series list
  autoNextEpisode,      // the automatic next episode
  resolution,           // another rendition of the same video
};
struct LeaveCase {
  VideoAt at;
  Road road;
};
std::string caseName(const ::testing::TestParamInfo<LeaveCase>& info) {
  static const char* const kAt[] = {"PlayInfoFailed", "PlayerFailed", "Loading", "Playing"};
  static const char* const kRoad[] = {"WindowManagersClose", "HostsClose",      "VideoChanged",
                                      "SeriesList",          "AutoNextEpisode", "Resolution"};
  return std::string(kAt[static_cast<int>(info.param.at)]) + "_" +
         kRoad[static_cast<int>(info.param.road)];
}
std::vector<LeaveCase> leaveCases() {
  std::vector<LeaveCase> cases;
  for (VideoAt at : {VideoAt::playInfoFailed, VideoAt::playerFailed, VideoAt::loading,
                     VideoAt::playing}) {
    for (Road road : {Road::windowManagersClose, Road::hostsClose, Road::videoChanged,
                      Road::seriesList, Road::autoNextEpisode, Road::resolution}) {
      // A video without play information has no rendition to pick.
      if (at == VideoAt::playInfoFailed && road == Road::resolution) continue;
      cases.push_back({at, road});
    }
  }
  return cases;
}

class VideoLeaveTest : public VideoSwitchEndToEndTest,
                       public ::testing::WithParamInterface<LeaveCase> {
 protected:
  // The statistics the host heard ("video_play", "video_stop"), in order.
  std::vector<std::string> startsAndStops() const {
    std::vector<std::string> names;
    for (const Json& data : hostRequests("fact.others")) {
      const std::string name = data.value("arg1", "");
      if (name == "video_play" || name == "video_stop") names.push_back(name);
    }
    return names;
  }
  // The stop's fields as the video's state gives them.
  Json stopOfTheCurrentState() const {
    Json fields = {{"video_dur", manager->durationInSeconds()},
                   {"play_dur", manager->positionInSeconds()},
                   {"is_prepared", manager->isPrepared() ? 1 : 0}};
    if (const auto& error = vorna::store().state().video.error) {
      fields["error_code"] = error->code;
      fields["error_msg"] = error->showMsg();
    }
    return fields;
  }
  void bringTo(VideoAt at) {
    if (at == VideoAt::playInfoFailed) {
      cloud().script({"POST", kPlay, std::make_pair(std::string("fid"), std::string("fid-video"))},
                     {fake_cloud::Answer::reply("bad gateway", 502, "text/plain")});
    }
    auto created = start(manager->createPlayer());
    ASSERT_TRUE(waitFor([&] { return created->done; }));
    ASSERT_EQ(created->error, "");
    switch (at) {
      case VideoAt::playInfoFailed:
        ASSERT_FALSE(caspen->player());
        ASSERT_TRUE(vorna::store().state().video.error);
        break;
      case VideoAt::playerFailed:
        failTheVideo();
        break;
      case VideoAt::loading:
        ASSERT_TRUE(caspen->player());
        ASSERT_FALSE(manager->isPrepared());
        break;
      case VideoAt::playing:
        initialize(caspen->player());
        m_script->answer("position", 4'000);
        ASSERT_TRUE(manager->isPrepared());
        break;
    }
    // The host heard of the video, and of no end of it yet.
    ASSERT_THAT(startsAndStops(), ::testing::Contains("video_play"));
    ASSERT_EQ(videoStops(), 0u);
  }
  void closeTheWindow(Road road) {
    app_test::WindowManagerScope windowManager;
    windowManager->preventClose = true;
    vorna::WindowService service;
    if (road == Road::hostsClose) {
      auto hidden = start(service.manualClose());
      ASSERT_TRUE(waitFor([&] { return hidden->done; }));
      ASSERT_EQ(hidden->error, "");
    }
    // The host's close comes back as the window's close.
    auto closed = start(service.onWindowClose());
    ASSERT_TRUE(waitFor([&] { return closed->done; }));
    ASSERT_EQ(closed->error, "");
  }
  // Runs the event loop until `done`, letting every player that starts
  // loading report itself initialised.
  bool initializeUntil(const std::function<bool()>& done) {
    long initialized = 0;
    return waitFor([&] {
      if (busCount("onStartLoading") > initialized && caspen->player()) {
        initialized = busCount("onStartLoading");
        initialize(caspen->player());
      }
      return done();
    });
  }
  // Leaves the video by `road`; true when a next video started.
  bool leave(Road road) {
    vorna::SwitchVideoArgs args;
    args.fileName = "next.mp4";
    switch (road) {
      case Road::windowManagersClose:
      case Road::hostsClose:
        closeTheWindow(road);
        return false;
      case Road::videoChanged: {
        videoChanged("fid-next");
        const bool started = initializeUntil([&] {
          const vorna::VideoState& video = vorna::store().state().video;
          return manager->mediaSource().fid == "fid-next" && manager->isPrepared() &&
                 !video.isLoading && video.isPlaying;
        });
        EXPECT_TRUE(started);
        return started;
      }
      case Road::seriesList:
        args.from = vorna::VideoFromType::seriesPanel;
        break;
      case Road::autoNextEpisode:
        args.isAutoPlay = true;
        break;
      case Road::resolution: {
        auto toggled = start(manager->handleToggleDataSource(
            0, cloud().baseUrl() + "/media/sample.mp4", {.clarity = "normal"}));
        EXPECT_TRUE(initializeUntil([&] { return toggled->done; }));
        EXPECT_EQ(toggled->error, "");
        return true;
      }
    }
    auto switched = start(manager->switchVideo("fid-next", std::move(args)));
    EXPECT_TRUE(initializeUntil([&] { return switched->done; }));
    EXPECT_EQ(switched->error, "");
    EXPECT_EQ(switched->value, std::optional<bool>(true));
    return true;
  }
};

TEST_P(VideoLeaveTest, EachRoadOutOfAVideoReportsItsStopOnce) {
  const LeaveCase c = GetParam();
  bringTo(c.at);
  if (HasFatalFailure()) return;
  const Json expected = stopOfTheCurrentState();
  bus.clear();
  host.received.clear();
  const bool next = leave(c.road);
  if (HasFatalFailure()) return;
  waitFor([] { return false; }, 30ms);
  ASSERT_EQ(videoStops(), 1u) << ::testing::PrintToString(startsAndStops());
  Json stop = lastStop();
  EXPECT_TRUE(stop.value("play_t3", Json()).is_number());
  stop.erase("play_t3");
  EXPECT_EQ(stop, expected);
  if (!next) return;
  // A resolution switch announces the new rendition as it goes to it, and
  // only then ends the old one; every other road ends the old video first.
  const std::vector<std::string> order = startsAndStops();
  ASSERT_FALSE(order.empty());
  if (c.road == Road::resolution) {
    EXPECT_EQ(order.front(), "video_play");
  } else {
    EXPECT_EQ(order.front(), "video_stop") << ::testing::PrintToString(order);
  }

  // The next video ends once, when the window closes on it.
  host.received.clear();
  closeTheWindow(Road::windowManagersClose);
  EXPECT_EQ(videoStops(), 1u) << ::testing::PrintToString(startsAndStops());
}

INSTANTIATE_TEST_SUITE_P(AllRoads, VideoLeaveTest, ::testing::ValuesIn(leaveCases()), caseName);

}  // namespace
