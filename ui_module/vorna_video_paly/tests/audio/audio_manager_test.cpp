/*
 * Drives the audio manager through a fake player factory, settable player readings and a fake
 * desktop host, then checks the effects. A test feeds in a player event, a bus event or a command,
 * pumps pending work, and compares the factory's call list, the store's audio state and the
 * requests that reached the host. The fixture starts from a three-track list standing at its
 * middle track, with the clock already past the track-switch throttle. The bridge, store,
 * arguments and manager are process-wide, so set-up installs them or puts them in a known state
 * and tear-down detaches them again.
 */
#include "sent_statistics.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "fake_desktop_host.h"
#include "recording_bridge_services.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using vorna::Json;
using vorna::JsonMap;

// Player state that a test sets by hand. Position and duration are in milliseconds, while the
// store and the statistics hold whole seconds: a position of 10'000 shows up there as 10.
class AudioReadings final : public vorna::PlayerReadings {
 public:
  std::int64_t positionMs() const override { return position; }
  std::int64_t durationMs() const override { return duration; }
  bool isPlaying() const override {
    ++playingReads;
    return playing;
  }
  Json lastErrorJson() const override { return lastError; }

  std::int64_t position = 0;
  std::int64_t duration = 0;
  bool playing = false;
  Json lastError;
  // Mutable because the const reading above counts itself. The progress timer test takes this
  // count as its sign that the timer has fired.
  mutable int playingReads = 0;
};

// A player factory that writes each audio call down.
class AudioCaspen final : public vorna::CaspenController {
 public:
  // Null until a test sets `current`, which is how the tests reach the manager's behaviour without
  // a player.
  std::shared_ptr<vorna::LumbraPlayerController> player() const override { return current; }
  bool isPrepared() const override { return prepared; }
  void pause() override { calls.push_back("pause"); }
  void smartPlay() override { calls.push_back("smartPlay"); }
  QCoro::Task<> seekTo(int seconds) override {
    calls.push_back(fmt::format("seekTo({})", seconds));
    co_return;
  }
  // The number is written in fmt's shortest form, so a speed of 2.0 is expected as "setSpeed(2)"
  // and 1.5 as "setSpeed(1.5)".
  QCoro::Task<> setSpeed(double speed) override {
    calls.push_back(fmt::format("setSpeed({})", speed));
    co_return;
  }
  QCoro::Task<> setVolume(double volume) override {
    calls.push_back(fmt::format("setVolume({})", volume));
    co_return;
  }
  // Fails at the call itself when `optionFailure` is set.
  QCoro::Task<> setOption(std::string name, std::string value) override {
    // This function has no co_return, so it is a plain function and the exception leaves before a
    // task exists. A failed option is therefore missing from `calls`.
    if (optionFailure) throw std::runtime_error(*optionFailure);
    return recordOption(std::move(name), std::move(value));
  }
  // Kept apart from setOption: a co_return there would make it a coroutine, and its exception
  // would be stored in the task until someone awaits it.
  QCoro::Task<> recordOption(std::string name, std::string value) {
    calls.push_back("setOption(" + name + "=" + value + ")");
    co_return;
  }
  std::optional<std::string> optionFailure;
  // Creates nothing: it keeps the headers and options for inspection and hands back `current`, so
  // a test must set that first if it wants a player.
  QCoro::Task<std::shared_ptr<vorna::LumbraPlayerController>> createAudio(
      vorna::MediaSource source, vorna::TextMap headers, vorna::TextMap options) override {
    calls.push_back("createAudio(" + source.fid.value_or("") + ")");
    createdHeaders = std::move(headers);
    createdOptions = std::move(options);
    auto player = current;
    co_return player;
  }
  // Only the address and the three arguments go into the text; the media source, headers and
  // options are dropped, so a mistake in those would not show in `calls`.
  QCoro::Task<> setDataSource(std::string url, vorna::MediaSource, vorna::TextMap, vorna::TextMap,
                              vorna::SetDataSourceArgs args) override {
    calls.push_back(fmt::format("setDataSource({},auto={},isPosition={},pos={})", url,
                                args.autoPlay, args.isPosition, args.pos));
    co_return;
  }

  std::vector<std::string> calls;
  vorna::TextMap createdHeaders;
  vorna::TextMap createdOptions;
  std::shared_ptr<vorna::LumbraPlayerController> current;
  bool prepared = true;
};

// The manager with the audio information of each track given by the test.
class TestAudioManager final : public vorna::AudioManager {
 public:
  // Keyed by the requested file id, which need not equal the `fid` inside the entry. One test
  // empties the inner id to get a track that loads but has no id.
  std::map<std::string, vorna::AudioRequestData> tracks;
  std::vector<std::string> loaded;

 protected:
  // A track missing from the map gives an empty result instead of an error.
  QCoro::Task<std::optional<vorna::AudioRequestData>> _loadAudioInfo(std::string fid) override {
    loaded.push_back(fid);
    auto found = tracks.find(fid);
    if (found == tracks.end()) co_return std::nullopt;
    co_return found->second;
  }
};

// Builds a track with a remembered play time. A user's pick resumes from it, so 42 here is
// expected as pos=42 in setDataSource, while an automatic advance is expected to pass pos=0.
vorna::AudioRequestData track(std::string fid, std::int64_t lastTime) {
  vorna::AudioRequestData data;
  data.fid = fid;
  data.audioUrl = "http://127.0.0.1/" + fid + ".mp3";
  // The play information has to exist before its time can be written through the arrow on the next
  // line.
  data.lastPlayInfo = vorna::LastPlayInfo{};
  data.lastPlayInfo->time = lastTime;
  return data;
}

// Tracks a0, a1 and a2 with a1 current, so both neighbours exist and a test can move either way or
// go to an end of the list by dispatching another index.
class AudioManagerTest : public vexo_test::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    // Tests in this suite fill the shared configuration, so it is emptied before and after each of
    // them; a leftover option would add a setOption call on "onInit".
    vorna::CMSServiceShared().setConfigData(JsonMap{});
    vorna::internal::resetCommonUtilState();
    vorna::Args::setInstance(nullptr);
    // The launch arguments, the media source and the list index below agree on a1 as the current
    // track.
    vorna::args().parse({"fid=a1", "type=3", "subType=301", "from=103001", "action=audio"});
    vorna::AudioManager::setInstance(manager);
    // Works on a copy and writes it back, so the source's other fields keep their values.
    vorna::MediaSource source = manager->_mediaSource();
    source.fid = "a1";
    vorna::internal::setMediaSource(*manager, source);
    std::vector<vorna::AudioRequestDataList> list;
    for (const char* fid : {"a0", "a1", "a2"}) {
      vorna::AudioRequestDataList item;
      item.fid = fid;
      list.push_back(item);
      // Each track remembers the same non-zero time, so a pos=0 in a recorded call shows that the
      // remembered time was left out.
      manager->tracks[fid] = track(fid, 42);
    }
    vorna::UpdateAudioListAction listAction;
    listAction.playList = list;
    store().dispatch(listAction);
    store().dispatch(vorna::UpdateCurAudioIndexAction(1));
    advance(5s);  // leaves the throttle's window of the start
  }
  // The report timer is cancelled first, while the manager and the fakes it reads still stand. The
  // shared instances are then detached so that the next test does not meet this one's objects.
  void TearDown() override {
    vorna::internal::cancelReportTimer(*manager);
    vorna::AudioManager::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(JsonMap{});
    vorna::Args::setInstance(nullptr);
    PlayerFixture::TearDown();
  }

  vorna::Store& store() { return vorna::store(); }
  // Host notifications of player events are expected in this mode; after a change to "normal" the
  // same events send nothing.
  void simpleMode() {
    vorna::UpdateAudioPlayerInfoAction info;
    info.audioMode = "simple";
    store().dispatch(info);
  }
  // Calls the handler directly instead of going through a player's observers, so it works without
  // a player. The pump lets work the handler left pending run before the test checks results.
  void event(const std::string& name, const Json& data = Json::object()) {
    manager->_onPlayerEvent(name, data);
    pump();
  }
  // The data of the host requests of one event, in order.
  std::vector<Json> sent(const std::string& name) const { return app_test::sentRequests(host, name); }
  // The data of the statistics named `arg1`.
  std::vector<Json> stats(const std::string& kind, const std::string& arg1) const {
    return app_test::sentData(host, kind, arg1);
  }
  // Messages without the key are skipped, so the result is the sequence of values sent for that
  // one key, whatever else was reported in between.
  std::vector<Json> baseParams(const std::string& key) const {
    std::vector<Json> values;
    for (const auto& message : sent("fact.baseParams")) {
      if (message["data"].contains(key)) values.push_back(message["data"][key]);
    }
    return values;
  }
  // Gives a controller that only has its source set; the tests need it as a non-null player, and
  // playback itself stays in the fakes.
  static std::shared_ptr<vexo::LumbraPlayerController> networkPlayer() {
    vexo::VideoSource source;
    source.url = "http://127.0.0.1/a.mp3";
    return std::make_shared<vexo::LumbraPlayerController>(source);
  }

  vexo::ScopedAppLifecycleBinding lifecycle;
  // The bridge and the host hold the two ends of the base fixture's hub, so what the manager sends
  // through the bridge arrives where `sent` and `stats` read it.
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  app_test::FakeDesktopHost host{m_hub.nativeSide()};
  app_test::Installed<AudioCaspen, &vorna::CaspenController::setInstance> caspen;
  app_test::Installed<AudioReadings, &vorna::PlayerReadings::setInstance> readings;
  app_test::InitializeActionsScope initialize;
  app_test::FakeWindowServiceScope window;
  // Declared last, so the fixture lets go of it first, before the fakes above are destroyed.
  std::shared_ptr<TestAudioManager> manager = std::make_shared<TestAudioManager>();
};

// --- Creation ---

TEST_F(AudioManagerTest, CreationHandsTheFactoryTheAudioOptionsAndHeaders) {
  vorna::MediaSource source;
  source.fid = "a9";
  source.type = "3";
  source.subType = "301";
  source.from = "103001";
  caspen->current = networkPlayer();
  auto out = run(manager->createAudio(source));
  ASSERT_TRUE(out->done) << out->error;
  // The fake returns `current`, so equality means the manager passes the factory's player through
  // unchanged.
  EXPECT_EQ(out->value, caspen->current);
  EXPECT_EQ(manager->_mediaSource().fid, "a9");
  // The type, subtype and origin in the first option come from the source above. The map is
  // compared whole, so an extra option fails the test too.
  EXPECT_EQ(caspen->createdOptions,
            (vorna::TextMap{
                {"rw.instance.add_stat", "b_type=3&b_stype=301&b_from=103001&b_module=8"},
                {"rw.instance.enable_audio_mode", "1"},
                {"rw.instance.enable_bg_playing", "true"},
                {"rw.instance.ks_hwa_enable", "1"},
            }));
  EXPECT_EQ(caspen->createdHeaders.size(), 2u);
  EXPECT_TRUE(caspen->createdHeaders.contains("cookie"));
  EXPECT_TRUE(caspen->createdHeaders.contains("referer"));
}

TEST_F(AudioManagerTest, ObserverAddsTheEventHandlerOnce) {
  caspen->current = networkPlayer();
  manager->observer();
  manager->observer();
  // A second handler would process every player event twice and so double its statistics and
  // notifications.
  EXPECT_EQ(caspen->current->observers().size(), 1u);
}

// --- Player events ---

TEST_F(AudioManagerTest, MappedEventsDispatchTheirPlayStateAndOnStartNone) {
  for (const auto& [name, state] : vorna::playState()) {
    SCOPED_TRACE(name);
    event(name);
    EXPECT_EQ(store().state().audio.playState, state);
  }
  // The loop's last entry decides this value; what matters is that "onStart" leaves it alone.
  const auto before = store().state().audio.playState;
  event("onStart");
  EXPECT_EQ(store().state().audio.playState, before);
}

// The period is 7 s. The first "onInit" at 0 s would fire at 7 s, but the second at 3 s moves that
// to 10 s. So there is no read at 8 s, one at 10 s and a second at 17 s. After "beforeDestroy" two
// more periods pass without a read.
TEST_F(AudioManagerTest, ASecondOnInitLeavesOneProgressTimerUntilBeforeDestroy) {
  caspen->current = networkPlayer();
  manager->observer();
  event("onInit");
  advance(3s);
  event("onInit");
  advance(5s);
  pump();
  EXPECT_EQ(readings->playingReads, 0);  // the first timer is gone
  advance(2s);
  pump();
  EXPECT_EQ(readings->playingReads, 1);
  advance(7s);
  pump();
  EXPECT_EQ(readings->playingReads, 2);
  vorna::eventBus().emit("beforeDestroy", Json::object());
  pump();
  EXPECT_FALSE(manager->_timer().isActive());
  advance(14s);
  pump();
  EXPECT_EQ(readings->playingReads, 2);
}

TEST_F(AudioManagerTest, OnInitCarriesTheSpeedOverAndAppliesTheRemoteOptions) {
  JsonMap config;
  config["caspen_str"] = Json::array({Json{{"items", Json::array({Json{{"value", "abc"}}})}}});
  vorna::CMSServiceShared().setConfigData(config);
  manager->handleSpeed(1.5);
  pump();
  // Setting the speed already called the player once. Clearing the list leaves only what "onInit"
  // does: the remote option first, then the speed.
  caspen->calls.clear();
  event("onInit");
  EXPECT_THAT(caspen->calls, ElementsAre("setOption(rw.instance.caspen_str=abc)", "setSpeed(1.5)"));
}

TEST_F(AudioManagerTest, AFailingRemoteReadIsRecordedAndTheSpeedStepStillRuns) {
  JsonMap config;
  // A text option whose value is a number: the read fails.
  config["caspen_str"] = Json::array({Json{{"items", Json::array({Json{{"value", 5}}})}}});
  vorna::CMSServiceShared().setConfigData(config);
  // Writes the speed straight into the store, so no setSpeed call is recorded before "onInit" and
  // the single expected call can only come from the event.
  store().dispatch([] {
    vorna::UpdateAudioStateAction speed;
    speed.speed = 2.0;
    return speed;
  }());
  event("onInit");
  EXPECT_THAT(caspen->calls, ElementsAre("setSpeed(2)"));
}

// A failure inside the guard is recorded with its text, its type in place
// of the stack, and the type "cms Parse error".
TEST_F(AudioManagerTest, AFailingRemoteOptionIsRecordedWithItsTypeAsTheStack) {
  app_test::PerformanceRecorderScope performance;
  JsonMap config;
  // The value must be readable text here, or the read would fail before the option call whose
  // failure this test is about.
  config["caspen_str"] = Json::array({Json{{"items", Json::array({Json{{"value", "abc"}}})}}});
  vorna::CMSServiceShared().setConfigData(config);
  caspen->optionFailure = "no such option";
  event("onInit");
  const auto records = performance->exceptionEvents();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "no such option");
  EXPECT_EQ(records[0].stack, "std::runtime_error");
  EXPECT_EQ(records[0].type, "cms Parse error");
}

// --- Stop and advance ---

TEST_F(AudioManagerTest, TheLastTrackEndsWithOneStopAndNoSwitch) {
  store().dispatch(vorna::UpdateCurAudioIndexAction(2));
  // The flag is still true at the last index, so this test shows that the flag alone does not
  // cause a switch.
  ASSERT_TRUE(store().state().audio.isNext);
  // The durations are cut to whole seconds: 61'500 ms is expected as 61, where rounding would give
  // 62.
  readings->duration = 61'500;
  readings->position = 61'000;
  event("onComplete");
  const auto stops = stats("fact.others", "audio_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["audio_dur"], 61);
  EXPECT_EQ(stops[0]["play_dur"], 61);
  EXPECT_EQ(stops[0]["play_result"], "0");
  EXPECT_THAT(caspen->calls, IsEmpty());
  EXPECT_EQ(manager->_autoContinueCount(), 0);
}

// The end of a1 moves to a2 from 0 although a2 remembers 42. The old track's stop, the automatic
// count, the new index and the new track's play statistic all follow from the one event.
TEST_F(AudioManagerTest, AnEndWithANextTrackSwitchesFromItsStartWithAutoPlay) {
  event("onComplete");
  EXPECT_EQ(stats("fact.others", "audio_stop").size(), 1u);
  EXPECT_THAT(
      caspen->calls,
      ElementsAre("setDataSource(http://127.0.0.1/a2.mp3,auto=true,isPosition=false,pos=0)"));
  EXPECT_THAT(baseParams("continuously_count_auto"), ElementsAre(1));
  EXPECT_EQ(store().state().audio.idx, 2);
  const auto plays = stats("fact.others", "audio_play");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0]["fid"], "a2");
}

TEST_F(AudioManagerTest, AUserPickResumesAndCountsTheClick) {
  std::vector<Json> cuts;
  // The handler holds a reference to the local `cuts`, so it has to be removed from the shared bus
  // before the test returns.
  vorna::eventBus().on(
      std::string(vorna::event_names::kOnManualCut),
      [&](const std::any& argument) { cuts.push_back(vorna::eventJson(argument)); });
  manager->handleToggleDataSource(0);
  pump();
  vorna::eventBus().off(std::string(vorna::event_names::kOnManualCut));
  EXPECT_EQ(stats("fact.others", "audio_stop").size(), 1u);
  EXPECT_THAT(baseParams("continuously_count"), ElementsAre(1));
  EXPECT_THAT(
      caspen->calls,
      ElementsAre("setDataSource(http://127.0.0.1/a0.mp3,auto=true,isPosition=false,pos=42)"));
  EXPECT_EQ(store().state().audio.idx, 0);
  EXPECT_THAT(cuts, ElementsAre(Json(0)));
}

// The request 400 ms after the first is dropped, and the one 1100 ms after it goes through, which
// gives two recorded calls.
TEST_F(AudioManagerTest, TrackRequestsAreThrottledAndCheckedBeforeTheySwitch) {
  manager->handleToggleDataSource(0);
  pump();
  advance(400ms);
  manager->handleToggleDataSource(2);
  pump();
  EXPECT_EQ(caspen->calls.size(), 1u);
  advance(700ms);
  manager->handleToggleDataSource(2);
  pump();
  EXPECT_EQ(caspen->calls.size(), 2u);

  // The current index, an unprepared player and an empty file id do nothing.
  caspen->calls.clear();
  // Each wait leaves the throttle's window, so the request that follows is refused by the check
  // under test and not by the throttle.
  advance(2s);
  manager->handleToggleDataSource(2);
  pump();
  advance(2s);
  caspen->prepared = false;
  manager->handleToggleDataSource(1);
  pump();
  caspen->prepared = true;
  advance(2s);
  // The entry is still found under "a1", so loading succeeds and the switch stops at the empty id:
  // no player call, no play statistic, and the index stays 2.
  manager->tracks["a1"].fid = "";
  const auto playsBefore = stats("fact.others", "audio_play").size();
  manager->handleToggleDataSource(1);
  pump();
  EXPECT_THAT(caspen->calls, IsEmpty());
  EXPECT_EQ(stats("fact.others", "audio_play").size(), playsBefore);
  EXPECT_EQ(store().state().audio.idx, 2);
}

// --- Host notifications ---

TEST_F(AudioManagerTest, SimpleModeNotifiesProgressEveryHalfSecondAndPutsEventFieldsFirst) {
  simpleMode();
  // The gap counts from the last position sent, starting at 0. 300 is too early, 700 is sent, 1200
  // is exactly 500 later and is sent, and 1600 is only 400 after that and is held back.
  for (int position : {300, 700, 1200, 1600}) {
    readings->position = position;
    event("onProgressUpdate", Json{{"position", position}});
  }
  event("onError", Json{{"error", Json{{"type", "net"}, {"code", 7}}}});
  app_test::FakeDesktopHost::spin();
  std::vector<std::int64_t> positions;
  for (const auto& data : sent("player.onProgressUpdate")) {
    positions.push_back(data["position"].get<std::int64_t>());
  }
  EXPECT_THAT(positions, ElementsAre(700, 1200));
  const auto errors = sent("player.onError");
  ASSERT_EQ(errors.size(), 1u);
  // Checks key order as well as content: the event's own fields come before the common ones such
  // as "type".
  EXPECT_EQ(errors[0].begin().key(), "errType");
  EXPECT_EQ(errors[0]["errType"], "net");
  EXPECT_EQ(errors[0]["errCode"], 7);
  EXPECT_EQ(errors[0]["type"], "audio");
  // The host forwards no "onFirstFrame"; its data is built all the same.
  const auto firstFrame = manager->_notifyData("onFirstFrame", JsonMap{});
  ASSERT_TRUE(firstFrame);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *firstFrame) keys.push_back(key);
  EXPECT_THAT(keys, testing::ElementsAre("width", "height", "type", "playerId", "fid", "hasNext",
                                         "hasPrev", "duration", "position"));
  // With no player and no event data the size falls back to 0 instead of being left out.
  EXPECT_EQ((*firstFrame)["width"], 0);
}

// Index 2 is the last track and index 0 the first, yet hasNext and hasPrev are expected as true:
// the host is given the store's flags, not values worked out from the index.
TEST_F(AudioManagerTest, TheHostGetsTheListFlagsAsTheyStandAndNormalModeNothing) {
  simpleMode();
  store().dispatch(vorna::UpdateCurAudioIndexAction(2));
  event("onInit");
  store().dispatch(vorna::UpdateCurAudioIndexAction(0));
  event("onInit");
  const auto prepared = sent("player.onPrepared");
  ASSERT_EQ(prepared.size(), 2u);
  EXPECT_EQ(prepared[0]["hasNext"], true);
  EXPECT_EQ(prepared[0]["fid"], "a2");
  EXPECT_EQ(prepared[0]["type"], "audio");
  EXPECT_EQ(prepared[1]["hasPrev"], true);

  vorna::UpdateAudioPlayerInfoAction normal;
  normal.audioMode = "normal";
  store().dispatch(normal);
  event("onInit");
  EXPECT_EQ(sent("player.onPrepared").size(), 2u);
}

// --- Audio changed ---

TEST_F(AudioManagerTest, AudioChangedIsIgnoredBeforeAPlayerForTheSameMediaAndForBadMaps) {
  manager->observer();
  // A complete, valid change, so the missing player is the only thing left to make the manager
  // ignore it.
  const Json other{{"fid", "b1"}, {"playerId", "p2"}, {"audioMode", "normal"}};
  vorna::eventBus().emit(std::string(vorna::event_names::kAudioChanged), other);
  pump();
  caspen->current = networkPlayer();
  // Built from the same map as the event that follows, so the two sources match and the change
  // counts as the same media. The third event fails for another reason: its file id is a number.
  vorna::internal::setMediaSource(*manager, vorna::MediaSource::fromMap(Json{{"fid", "a1"}}, true));
  vorna::eventBus().emit(std::string(vorna::event_names::kAudioChanged), Json{{"fid", "a1"}});
  vorna::eventBus().emit(std::string(vorna::event_names::kAudioChanged), Json{{"fid", 5}});
  pump();
  EXPECT_THAT(initialize->audioSources, IsEmpty());
  EXPECT_THAT(caspen->calls, IsEmpty());
  EXPECT_EQ(manager->_mediaSource().fid, "a1");
}

TEST_F(AudioManagerTest, AudioChangedSwitchesThePlayerWithTheSourcesAutoPlayAndShowsTheWindow) {
  caspen->current = networkPlayer();
  manager->observer();
  // b1 is not among the manager's own tracks; its information comes from the initialize scope, and
  // its remembered time of 30 becomes the expected pos.
  initialize->audio = track("b1", 30);
  vorna::eventBus().emit(
      std::string(vorna::event_names::kAudioChanged),
      Json{{"fid", "b1"}, {"playerId", "p2"}, {"audioMode", "simple"}, {"playAuto", false}});
  pump();
  EXPECT_EQ(manager->_mediaSource().fid, "b1");
  EXPECT_EQ(store().state().audio.playerId, "p2");
  EXPECT_EQ(store().state().audio.audioMode, "simple");
  EXPECT_FALSE(store().state().audio.requestPlaylist);
  ASSERT_EQ(initialize->audioSources.size(), 1u);
  EXPECT_THAT(
      caspen->calls,
      ElementsAre("setDataSource(http://127.0.0.1/b1.mp3,auto=false,isPosition=false,pos=30)"));
  EXPECT_EQ(window->shows, 1);
}

// --- Commands ---

TEST_F(AudioManagerTest, DraggingMovesOnlyTheShownTimeUntilTheRelease) {
  readings->position = 10'000;
  readings->duration = 100'000;
  manager->seekTo(95, true);
  EXPECT_EQ(store().state().audio.playPos, 95);
  EXPECT_EQ(store().state().audio.curPos, 10);
  event("onPlayerValueUpdate");
  EXPECT_EQ(store().state().audio.playPos, 95);
  manager->seekTo(95, false);
  pump();
  EXPECT_THAT(caspen->calls, ElementsAre("seekTo(95)"));
  EXPECT_EQ(stats("fact.click", "audio_seek").size(), 1u);
  event("onPlayerValueUpdate");
  EXPECT_EQ(store().state().audio.playPos, 10);
  EXPECT_EQ(store().state().audio.duration, 100);
}

// The unprepared smartPlay reaches neither the player nor the statistics. The next one, while
// playing, counts as a pause and the third as a play. With the two pause() calls, the first of
// them without a player, that makes three pauses and one play.
TEST_F(AudioManagerTest, SmartPlayPauseSpeedAndVolume) {
  caspen->prepared = false;
  manager->smartPlay();
  readings->playing = true;
  caspen->prepared = true;
  manager->smartPlay();
  readings->playing = false;
  manager->smartPlay();
  manager->pause();  // without a player: only the statistic
  caspen->current = networkPlayer();
  manager->pause();
  // Both values are rounded to one decimal before use: 1.26 becomes 1.3 and 55.55 becomes 55.6, in
  // the player call and in the statistic alike.
  manager->handleSpeed(1.26);
  manager->handleVolume(55.55);
  // An empty value is ignored, so neither call adds an entry to the list and the stored speed
  // stays 1.3.
  manager->handleSpeed(std::nullopt);
  manager->handleVolume(std::nullopt);
  pump();
  EXPECT_THAT(caspen->calls,
              ElementsAre("smartPlay", "smartPlay", "pause", "setSpeed(1.3)", "setVolume(55.6)"));
  EXPECT_EQ(stats("fact.click", "audio_pause").size(), 3u);
  EXPECT_EQ(stats("fact.click", "audio_play").size(), 1u);
  EXPECT_EQ(stats("fact.click", "audio_speed").at(0)["speed_new"], 1.3);
  EXPECT_EQ(stats("fact.click", "audio_volume").at(0)["volume_new"], 55.6);
  EXPECT_EQ(store().state().audio.speed, 1.3);
}

}  // namespace
