/*
 * Exercises the video manager against a scripted player factory, scripted readings and a fake
 * desktop application. Events go in through the event bus and commands through the manager's
 * methods; the results are read from the store, the observers, the host's messages and a journal.
 * The fakes write to that one journal, which makes the order between them testable. Time moves
 * only when a test advances the clock, so timers and throttles are exact. The later tests swap in
 * a manager that records its switches, together with fake series and folder lists.
 */
#include "sent_statistics.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "recording_bridge_services.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "tulo/event_loop.h"
#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/cancelable_operation.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/log_redaction.h"
#include "vorna_video_paly/utils/one_decimal.h"
#include "vorna_video_paly/utils/shared_preferences.h"
#include "vorna_video_paly/utils/wakelock.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using vorna::Json;
using vorna::JsonMap;

// Actions of the video slice, built field by field.
vorna::UpdateVideoStateAction videoState(std::optional<double> speed = std::nullopt,
                                         std::optional<double> volume = std::nullopt,
                                         std::optional<bool> isPlaying = std::nullopt) {
  // Arguments left out stay nullopt in the action, so a test names only the fields it means to
  // change.
  vorna::UpdateVideoStateAction action;
  action.speed = speed;
  action.volume = volume;
  action.isPlaying = isPlaying;
  return action;
}
vorna::UpdateVideoStateAction downloadState(std::optional<double> speed,
                                            std::optional<bool> finished = std::nullopt) {
  vorna::UpdateVideoStateAction action;
  action.downloadSpeed = speed;
  action.isFinishDownload = finished;
  return action;
}
// One flag drives both isLoading and isTranscoding, so a single action sets up both for the
// prepared test. A code puts an error into the store, and tests use the default action to take an
// error out again.
vorna::UpdateVideoLoadingStatusAction loadingStatus(std::optional<int> code, bool loading = false) {
  vorna::UpdateVideoLoadingStatusAction action;
  action.errorCode = code;
  action.isLoading = loading;
  action.isTranscoding = loading;
  return action;
}
// Sets the parent folder in the store, which the inheritance key falls back to when no series is
// current.
vorna::UpdateFileInfoAction folder(std::string pdirFid) {
  vorna::UpdateFileInfoAction action;
  action.pdirFid = std::move(pdirFid);
  return action;
}

// Readings of a player the test scripts.
class FakeReadings final : public vorna::PlayerReadings {
 public:
  // The manager takes position, duration and play state from here, not from the fake factory.
  // Commands recorded by the factory therefore never change these values: a test that plays or
  // pauses has to set them itself.
  std::int64_t positionMs() const override { return position; }
  std::int64_t durationMs() const override { return duration; }
  bool isPlaying() const override { return playing; }
  bool isInitialized() const override { return initialized; }
  bool hasFirstFrame() const override { return firstFrame; }
  Json lastErrorJson() const override { return lastError; }

  // Position and duration are in milliseconds.
  std::int64_t position = 0;
  std::int64_t duration = 0;
  bool playing = false;
  bool initialized = false;
  bool firstFrame = false;
  // Null until a test sets it. The manager falls back to it when an "onError" event brings no
  // error of its own.
  Json lastError;
};

// A player factory that records its calls and creates what the test says.
class FakeCaspen final : public vorna::CaspenController {
 public:
  // The journal is shared with the other fakes and shows the order between them; the list of calls
  // here belongs to the factory alone. The pointer is not owned, so the journal must outlive this
  // object.
  explicit FakeCaspen(app_test::Journal* journal) : m_journal(journal) {}

  std::shared_ptr<vorna::LumbraPlayerController> player() const override { return current; }
  bool isPrepared() const override { return prepared; }
  void play() override { record("play"); }
  void pause() override { record("pause"); }
  void smartPlay() override { record("smartPlay"); }
  QCoro::Task<> seekTo(int seconds) override {
    record("seekTo(" + std::to_string(seconds) + ")");
    co_return;
  }
  QCoro::Task<> setVolume(double volume) override {
    record(fmt::format("setVolume({})", volume));
    co_return;
  }
  QCoro::Task<> setSpeed(double speed) override {
    record(fmt::format("setSpeed({})", speed));
    co_return;
  }
  QCoro::Task<> setMute() override {
    record("setMute");
    co_return;
  }
  std::string getMetaData() const override { return metaData; }
  // Answers the HDR question asked on "onInit". The tests feed it "1", which turns the mode on,
  // and "True", which does not.
  QCoro::Task<std::string> getOption() override {
    record("getOption");
    co_return hdrAnswer;
  }
  QCoro::Task<> setOption(std::string name, std::string value) override {
    record("setOption(" + name + "=" + value + ")");
    co_return;
  }
  QCoro::Task<> destroy() override {
    record("destroy");
    co_return;
  }
  QCoro::Task<> selectSubtitle(int index) override {
    record("selectSubtitle(" + std::to_string(index) + ")");
    co_return;
  }
  // The call and its arguments are recorded before whileOpening runs. An error emitted there
  // therefore falls inside the switch, while the manager is still waiting for this task, which is
  // the moment the failed-rendition tests need.
  QCoro::Task<> setDataSource(std::string url, vorna::MediaSource source, vorna::TextMap headers,
                              vorna::TextMap, vorna::SetDataSourceArgs args) override {
    record("setDataSource(" + url + ")");
    switchedSources.push_back(std::move(source));
    switchedHeaders.push_back(std::move(headers));
    switchedArgs.push_back(args);
    // What the player reports while it opens the new source.
    if (whileOpening) whileOpening();
    co_return;
  }
  QCoro::Task<std::shared_ptr<vorna::LumbraPlayerController>> createVideo(
      vorna::MediaSource, vorna::TextMap options,
      std::optional<vorna::PlayInfo> playInfo) override {
    record(std::string("createVideo(") + (playInfo ? playInfo->url : "none") + ")");
    createdOptions.push_back(std::move(options));
    // Only a real result replaces the current player. With a null result an earlier player stays
    // in place, so a test that wants none at all has to clear both fields.
    if (createResult) current = createResult;
    co_return createResult;
  }

  std::vector<std::string> calls;
  std::vector<vorna::TextMap> createdOptions;
  std::vector<vorna::MediaSource> switchedSources;
  std::vector<vorna::TextMap> switchedHeaders;
  std::vector<vorna::SetDataSourceArgs> switchedArgs;
  std::shared_ptr<vorna::LumbraPlayerController> current;
  // Null by default: creation then yields no player and the manager does not count one as created.
  std::shared_ptr<vorna::LumbraPlayerController> createResult;
  // Stays set until a test clears it, so it runs again on each later source.
  std::function<void()> whileOpening;
  bool prepared = false;
  std::string hdrAnswer = "0";
  std::string metaData = "{}";

 private:
  void record(std::string call) {
    // Noted before the text is moved into the list of calls.
    app_test::note(m_journal, call);
    calls.push_back(std::move(call));
  }
  app_test::Journal* m_journal;
};

// Keeps the order of the requests, so a test can see which player event asked for the display to
// stay awake and which released it.
class RecordingWakelock final : public vorna::Wakelock {
 public:
  QCoro::Task<> enable() override {
    calls.push_back("enable");
    co_return;
  }
  QCoro::Task<> disable() override {
    calls.push_back("disable");
    co_return;
  }
  std::vector<std::string> calls;
};

// Leaves a single journal entry, which is enough to place the keyboard set-up among the other
// steps of player creation.
class JournalKeyController final : public vorna::KeyControllerFace {
 public:
  explicit JournalKeyController(app_test::Journal* journal) : m_journal(journal) {}
  void initialize() override { app_test::note(m_journal, "keyboard"); }

 private:
  app_test::Journal* m_journal;
};

// Writes each notification down as a text.
class RecordingObserver final : public vorna::VideoManagerEventObserver {
 public:
  // The journal is optional. A test that cares only about the order of the notifications
  // themselves leaves it out and reads the seen list.
  explicit RecordingObserver(app_test::Journal* journal = nullptr) : m_journal(journal) {}
  void onPlayerCreate(vorna::VideoManager&) override { note("onPlayerCreate"); }
  void onPrepread() override { note("onPrepread"); }
  void onPlayStateChange(bool playing) override {
    note(std::string("onPlayStateChange(") + (playing ? "true" : "false") + ")");
  }
  // A seek without an origin is written as "none", so a missing origin cannot be mistaken for a
  // real one.
  void onWillSeekPos(int position, std::optional<vorna::SeekFrom> from) override {
    note("onWillSeekPos(" + std::to_string(position) + "," +
         (from ? vorna::toString(*from) : "none") + ")");
  }
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override {
    note(fmt::format("progress({},{})", position.count(), duration.count()));
  }
  void onDidRenderSubtitle(const std::string& text) override { note("subtitle(" + text + ")"); }
  void onComplete() override { note("onComplete"); }

  std::vector<std::string> seen;
  std::function<void()> onNote;

 private:
  // The text is stored before onNote runs, so a callback that changes the observer list does so
  // after this notification was already counted.
  void note(std::string text) {
    app_test::note(m_journal, text);
    seen.push_back(std::move(text));
    if (onNote) onNote();
  }
  app_test::Journal* m_journal;
};

// A manager on the scripted player's engine with a fake desktop application
// on the other side of "node2uvo", the real store and recording fakes of
// the factory, the initialise actions, the thunks and the wake lock.
class VideoManagerTest : public vexo_test::PlayerFixture {
 protected:
  // The process-wide pieces (bridge, store factory, remote configuration, arguments) are replaced
  // or reset before launch(), so nothing a previous test left in them reaches the new manager. The
  // base fixture comes first because its hub and engine carry the rest.
  void SetUp() override {
    PlayerFixture::SetUp();
    // The request service's base URL is fixed at its first use: the cloud
    // tests of this program need it to be the local service's.
    app_test::CloudTestBase::installEnvironment();
    ASSERT_TRUE(prefsDir.isValid());
    vorna::SharedPreferencesHelper::setInstance(std::make_shared<vorna::SharedPreferencesHelper>(
        prefsDir.filePath("prefs.json").toStdString()));
    vorna::Bridge::setInstance(bridge);
    vorna::Store::setFactory(nullptr);
    vorna::CMSServiceShared().setConfigData(JsonMap{});
    vorna::CaspenCMS::reset();
    // The inheritance switches are read once for the process. Without this reset a test that
    // changes the configuration would see the values an earlier test had read.
    vorna::internal::resetVideoUserInherit();
    // The log listener is registered from the second set-up on, so this count has to start anew
    // for each test.
    vorna::internal::resetCaspenLogFlag();
    vorna::internal::resetCommonUtilState();
    vorna::Args::setInstance(nullptr);
    // Later expectations rest on these values: the player option
    // b_type=3&b_stype=301&b_from=103001, the user "u1" of the saved settings and "f1" as the
    // first file.
    vorna::args().parse({"uid=u1", "fid=f1", "type=3", "subType=301", "from=103001"});
    vorna::VideoManager::setInstance(manager);
    manager->launch();
    // Player creation waits for the host's cookies. This standing answer lets run() finish; the
    // creation test removes it in order to look at the wait itself.
    host.autoReplies["sys.cookies"] = Json{{"str", "a=1"}};
  }
  void TearDown() override {
    // The idle tracker lives for the process; its hide timer must not outlive
    // this test's engine clock.
    vorna::useIdle().holdOn();
    vorna::Toast::clear();
    // The speed test points the toast at a widget on its own stack, which is already gone when
    // this runs.
    vorna::Toast::setContext(nullptr);
    vorna::VideoManager::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Bridge::setInstance(nullptr);
    vorna::internal::resetVideoUserInherit();
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::CMSServiceShared().setConfigData(JsonMap{});
    vorna::Args::setInstance(nullptr);
    // The base goes last, since the hub that the bridge was built on belongs to it.
    PlayerFixture::TearDown();
  }

  vorna::Store& store() { return vorna::store(); }
  // Delivers the event at once, inside the caller, and then pumps whatever it started. No time
  // passes, so two of these in a row fall within the same throttle period.
  void emit(std::string_view name, const Json& data = Json::object()) {
    vorna::eventBus().emit(std::string(name), data);
    pump();
  }
  // A player event as the factory delivers it: a task of the event loop,
  // one progress tick after the last.
  void post(std::string_view name, const Json& data = Json::object()) {
    // The name is copied into a string because the task runs after this call and a view might no
    // longer be valid then.
    tulo::postTask(&loop, [name = std::string(name), data] { vorna::eventBus().emit(name, data); });
    // 300 ms is one progress tick, so consecutive posts look like a player's regular progress.
    advance(300ms);
    pump();
  }
  // The host requests of one event name, in order.
  std::vector<Json> sent(const std::string& event) const {
    return app_test::sentRequests(host, event);
  }
  void setConfig(const std::string& key, const Json& value) {
    JsonMap config = vorna::CMSServiceShared().configData();
    // Wraps the value in the nested list shape that remote configuration has: the key holds a list
    // with one entry, whose items hold one record with the value. Other keys set before are kept.
    config[key] = Json::array({Json{{"items", Json::array({Json{{"value", value}}})}}});
    vorna::CMSServiceShared().setConfigData(config);
  }
  // With neither play information nor a factory result set, this still installs the event
  // listeners but leaves no player created. Tests that need the created state on top of that set
  // it through setPlayerCreated.
  void createPlayer() {
    run(manager->createPlayer());
    pump();
  }
  // A new source on the player, playing in the store, that has shown
  // nothing yet; an error of its player is code -13.
  void openSourceShowingNothing() {
    createPlayer();
    store().dispatch(videoState(std::nullopt, std::nullopt, true));
    // The default action removes an error left by a previous case, so the next error seen in the
    // store is a new one.
    store().dispatch(vorna::UpdateVideoLoadingStatusAction{});
    readings->firstFrame = false;
    readings->initialized = false;
    readings->lastError = Json{{"type", "player"}, {"code", -13}};
  }
  // What the player and the user do, in turn: "bar seek" and "key seek"
  // (the data in seconds) go to the manager, any other name is the player's
  // event, one progress tick after the last.
  using Step = std::pair<std::string, Json>;
  // Position in milliseconds within a video of 10 s, whereas the seek steps count in seconds: a
  // "bar seek" of 4 belongs with tick(4'000).
  static Step tick(int position) {
    return {"onProgressUpdate", Json{{"position", position}, {"duration", 10'000}}};
  }
  // Only the player's events advance the clock. A seek step takes no time, so the tick that
  // follows it is the next one after the seek, as with a user who drags the bar between two ticks.
  void runSteps(const std::vector<Step>& steps) {
    for (const auto& [name, data] : steps) {
      if (name == "bar seek") {
        manager->seekTo(data.get<int>(), vorna::SeekFrom::sliderbar);
      } else if (name == "key seek") {
        manager->seekByKey(data.get<int>());
      } else {
        // The reading changes before the event is delivered, because a handler that asks for the
        // first frame must already find it.
        if (name == "onFirstFrame") readings->firstFrame = true;
        post(name, data);
      }
    }
  }
  // A real controller object that only holds an address. Tests use it to inspect and call the
  // observers that the manager registers on it.
  static std::shared_ptr<vexo::LumbraPlayerController> networkPlayer() {
    vexo::VideoSource source;
    source.url = "http://127.0.0.1/v.mp4";
    return std::make_shared<vexo::LumbraPlayerController>(source);
  }

  vexo::ScopedAppLifecycleBinding lifecycle;
  QObject loop;
  QTemporaryDir prefsDir;
  // Declared ahead of the fakes that keep a pointer to it, so it is built before them and
  // destroyed after them.
  app_test::Journal journal;
  std::shared_ptr<vorna::Bridge> bridge = std::make_shared<vorna::Bridge>(&m_hub.uiModuleSide());
  app_test::FakeDesktopHost host{m_hub.nativeSide()};
  app_test::Installed<FakeCaspen, &vorna::CaspenController::setInstance> caspen{&journal};
  app_test::Installed<FakeReadings, &vorna::PlayerReadings::setInstance> readings;
  app_test::Installed<RecordingWakelock, &vorna::Wakelock::setInstance> wakelock;
  app_test::Installed<JournalKeyController, &vorna::KeyControllerFace::setInstance> keys{&journal};
  app_test::StoreThunksScope thunks{&journal};
  app_test::InitializeActionsScope initialize{&journal};
  app_test::SornReportScope sorn;
  app_test::FakeWindowServiceScope window;
  // The root view's screens stay empty.
  app_test::ScreenFactoryScope screens;
  // Comes last, so the manager is built when the fakes are already installed and is released
  // before they go.
  std::shared_ptr<vorna::VideoManager> manager = std::make_shared<vorna::VideoManager>();
};

// --- Player creation ---

TEST_F(VideoManagerTest, CreatePlayerRunsItsStepsInOrderAndTellsTheObservers) {
  // Without the standing cookie answer the creation stops at the request, and the steps before and
  // after it can be told apart.
  host.autoReplies.clear();
  RecordingObserver observer(&journal);
  manager->addObserver(&observer);
  initialize->playInfo = vorna::PlayInfo{.url = "http://127.0.0.1/v.mp4"};
  caspen->createResult = networkPlayer();

  auto out = start(manager->createPlayer());
  // Waits for the cookies after the listeners and the keyboard.
  EXPECT_FALSE(out->done);
  // The keyboard is set up before the wait; the window, the load and the factory have to come
  // after it.
  EXPECT_THAT(journal.entries, ElementsAre("keyboard"));
  auto cookies = host.waitForRequest("sys.cookies");
  ASSERT_TRUE(cookies);
  host.reply(cookies->id(), Json{{"str", "a=1"}});
  pump();

  ASSERT_TRUE(out->done) << out->error;
  // The exact list fixes the order: the window is changed before the load, the factory is asked
  // only once the address is known, and the observers hear of the player last.
  EXPECT_THAT(journal.entries,
              ElementsAre("keyboard", "updateWindowState", "initializeVideoPlayInfo(f1)",
                          "createVideo(http://127.0.0.1/v.mp4)", "onPlayerCreate"));
  EXPECT_THAT(sorn->actions, ElementsAre("data_init"));
  EXPECT_EQ(thunks->windowUpdates.at(0).windowStyle, vorna::WindowStyle::panel);
  EXPECT_TRUE(manager->isPlayerCreated());
  EXPECT_TRUE(initialize->videoSwitchOptions.at(0)->needPolling);
  // The operation exists only while a load is running, so a finished creation leaves none to
  // cancel.
  EXPECT_EQ(manager->playInfoOperation(), nullptr);
  EXPECT_EQ(caspen->current->observers().size(), 1u);
}

// The first option joins the ids from the launch arguments with fixed fields. The remote text
// "abc" is passed through and the remote true becomes "1".
TEST_F(VideoManagerTest, PlayerOptionsCarryTheBusinessIdsAndTheRemoteSwitches) {
  setConfig("tulo_caspen_precise_enable", true);
  setConfig("tulo_caspen_hdr_enable", false);
  setConfig("caspen_str", "abc");
  // An empty remote text counts as not set: no renderer option appears in the expected map.
  setConfig("caspen_audio_renderer_name", "");
  createPlayer();
  ASSERT_EQ(caspen->createdOptions.size(), 1u);
  // The whole map is compared, so an additional option fails the test just as a missing one does.
  EXPECT_EQ(caspen->createdOptions[0],
            (vorna::TextMap{
                {"rw.instance.add_stat",
                 "b_type=3&b_stype=301&b_from=103001&b_module=8&ks_enable_copy_out_buf=1"},
                {"rw.instance.caspen_str", "abc"},
                {"rw.instance.enable_precise_seek", "1"},
                {"rw.instance.enable_reuse_dltask", "1"},
                {"rw.instance.ks_hwa_enable", "1"},
            }));
}

TEST_F(VideoManagerTest, LocalFilesAndSharePreviewsKeepTheWindowStyle) {
  for (bool sharePreview : {false, true}) {
    SCOPED_TRACE(sharePreview);
    thunks->windowUpdates.clear();
    auto source = manager->mediaSource();
    source.isSharePreview = sharePreview;
    // Each pass has exactly one of the two reasons: a local path without a share preview first,
    // then a share preview without a path. The cloud file in the creation test, by contrast, gets
    // the panel style.
    source.filePath = sharePreview ? std::nullopt : std::optional<std::string>("/home/u/a.mp4");
    vorna::internal::setMediaSource(*manager, source);
    createPlayer();
    EXPECT_THAT(thunks->windowUpdates, IsEmpty());
  }
}

TEST_F(VideoManagerTest, ALoadThatYieldsNothingStillAsksTheFactoryAndRegistersNothing) {
  RecordingObserver observer;
  manager->addObserver(&observer);
  createPlayer();
  // The factory is asked even without an address. What makes the difference is its null answer: no
  // created flag and no word to the observers.
  EXPECT_THAT(caspen->calls, ElementsAre("createVideo(none)"));
  EXPECT_FALSE(manager->isPlayerCreated());
  EXPECT_THAT(observer.seen, IsEmpty());
}

// A play-information load that takes a second.
class SlowInitializeActions final : public vorna::InitializeActions {
 public:
  // The option is stored before the delay, so a test can look at its cancel mark while the load is
  // still under way.
  QCoro::Task<std::optional<vorna::PlayInfo>> initializeVideoPlayInfo(
      vorna::Store&, vorna::MediaSource&,
      std::shared_ptr<vorna::VideoSwitchOption> option) override {
    options.push_back(option);
    co_await tulo::delay(1s);
    co_return vorna::PlayInfo{.url = "http://127.0.0.1/v.mp4"};
  }
  std::vector<std::shared_ptr<vorna::VideoSwitchOption>> options;
};

// Cancelling the operation has to end the waiting creation at once, leave no error behind and mark
// the option, which is how the running load can learn that nobody wants its result.
TEST_F(VideoManagerTest, ACancelledLoadEndsThePlayerCreationSilently) {
  auto slow = std::make_shared<SlowInitializeActions>();
  vorna::InitializeActions::setInstance(slow);
  auto out = start(manager->createPlayer());
  ASSERT_FALSE(out->done);
  ASSERT_NE(manager->playInfoOperation(), nullptr);
  manager->playInfoOperation()->cancel();
  pump();
  EXPECT_TRUE(out->done);
  EXPECT_EQ(out->error, "");
  EXPECT_TRUE(slow->options.at(0)->isCancel);
  // Lets the abandoned load run to its end. Its late address must not reach the factory, so no
  // call may be recorded.
  advance(1s);
  pump();
  EXPECT_THAT(caspen->calls, IsEmpty());
}

// --- Host forwarding ---

TEST_F(VideoManagerTest, ExactlyTheSixEventsReachTheHost) {
  // Nine events go in and five come out, "onInit" under the name player.onPrepared. The sixth that
  // is forwarded, the error, has its own test below. Progress, buffering, stop and first frame
  // stay inside the module.
  readings->duration = 10'000;
  readings->position = 1'234;
  for (const char* event : {"onInit", "onStart", "onPause", "onSeek", "onComplete",
                            "onProgressUpdate", "onBufferStart", "onStop", "onFirstFrame"}) {
    manager->_checkNotifyPlayerEvent(event, {});
  }
  pump();
  std::vector<std::string> events;
  for (const auto& message : host.messagesOf("base_req")) {
    if (message.event().starts_with("player.")) events.push_back(message.event());
  }
  EXPECT_THAT(events, ElementsAre("player.onPrepared", "player.onStart", "player.onPause",
                                  "player.onSeek", "player.onComplete"));
  const Json prepared = sent("player.onPrepared").at(0);
  // Duration and position come from the readings, since the event itself was passed without data.
  EXPECT_EQ(prepared["duration"], 10'000);
  EXPECT_EQ(prepared["position"], 1'234);
  EXPECT_EQ(prepared["type"], "video");
}

TEST_F(VideoManagerTest, AnErrorPutsItsTypeAndCodeFirst) {
  // The first call has no error in its data and falls back to this reading, code 7. The second
  // brings its own, code 3, which wins.
  readings->lastError = Json{{"type", "player"}, {"code", 7}};
  manager->_checkNotifyPlayerEvent("onError", {});
  manager->_checkNotifyPlayerEvent("onError",
                                   JsonMap{{"error", Json{{"type", "net"}, {"code", 3}}}});
  pump();
  auto errors = sent("player.onError");
  ASSERT_EQ(errors.size(), 2u);
  // The order of the keys is part of the contract here, not only their values.
  EXPECT_EQ(app_test::keysOf(errors[0]).at(0), "errType");
  EXPECT_EQ(app_test::keysOf(errors[0]).at(1), "errCode");
  EXPECT_EQ(errors[0]["errType"], "player");
  EXPECT_EQ(errors[0]["errCode"], 7);
  EXPECT_EQ(errors[1]["errType"], "net");
  EXPECT_EQ(errors[1]["errCode"], 3);
  EXPECT_TRUE(errors[1].contains("position"));
}

TEST_F(VideoManagerTest, TheCreatedPlayersEventsAreForwarded) {
  initialize->playInfo = vorna::PlayInfo{.url = "http://127.0.0.1/v.mp4"};
  caspen->createResult = networkPlayer();
  createPlayer();
  // The observer is called directly, as the player would call it. This checks the path from a
  // created player to the host, where the tests above call the forwarding method themselves.
  ASSERT_EQ(caspen->current->observers().size(), 1u);
  (*caspen->current->observers()[0])(vexo::VideoStateEvent{"onPause", std::nullopt});
  (*caspen->current->observers()[0])(vexo::VideoStateEvent{"onBufferStart", std::nullopt});
  pump();
  EXPECT_EQ(sent("player.onPause").size(), 1u);
  EXPECT_THAT(sent("player.onBufferStart"), IsEmpty());
}

// --- "onInit" ---

TEST_F(VideoManagerTest, InitUnmutesAppliesTheSettingsAndStartsTheReportTimer) {
  createPlayer();
  // Drops what the creation recorded, so the list below holds only what "onInit" causes.
  caspen->calls.clear();
  caspen->hdrAnswer = "1";
  // Metadata that cannot be parsed must not stop the initialisation: the volume and the HDR
  // question still follow.
  caspen->metaData = "not json";
  readings->duration = 600'000;
  readings->position = 180'000;
  readings->playing = true;
  // No factory result is set in this test, so the created state is set by hand.
  vorna::internal::setPlayerCreated(*manager, true);

  emit("onInit", Json{{"width", 0}, {"height", 36}});
  // The order matters: setMute goes out ahead of the volume. The user without saved settings gets
  // 40, and no speed is sent because the store's speed is 1.
  EXPECT_THAT(caspen->calls, ElementsAre("setMute", "setVolume(40)", "getOption"));
  EXPECT_EQ(store().state().video.volume, 40.0);
  EXPECT_TRUE(store().state().video.hdrMode);

  // One full period of the report timer, which is three minutes. The interval reaches the host as
  // the text "0:03:00.000000".
  advance(180s);
  pump();
  auto playTimes = sent("fact.event");
  ASSERT_EQ(playTimes.size(), 1u);
  EXPECT_EQ(playTimes[0]["arg1"], "play_time");
  EXPECT_EQ(playTimes[0]["data"],
            (Json{{"c", "function"}, {"d", "time"}, {"real_time", "0:03:00.000000"}}));
}

TEST_F(VideoManagerTest, InitSendsOnlyASpeedOtherThanOneReadsHdrStrictlyAndResizesToAFrame) {
  createPlayer();
  struct Case {
    double speed;
    const char* hdr;
    int width;
    bool speedSent;
    bool hdrMode;
    bool resized;
  };
  // The first case has speed 1.0, the answer "True" and width 0, so nothing is sent, HDR stays off
  // and the window keeps its size. The second has 1.5, "1" and 64 by 36, and all three take
  // effect.
  for (const Case& c :
       {Case{1.0, "True", 0, false, false, false}, Case{1.5, "1", 64, true, true, true}}) {
    SCOPED_TRACE(c.speed);
    caspen->calls.clear();
    window->calls.clear();
    caspen->hdrAnswer = c.hdr;
    store().dispatch(videoState(c.speed));
    emit("onInit", Json{{"width", c.width}, {"height", 36}});
    // Searched for rather than compared as a list, because the mute, volume and option calls are
    // recorded alongside it.
    const bool sentSpeed =
        std::find(caspen->calls.begin(), caspen->calls.end(),
                  "setSpeed(" + fmt::format("{}", c.speed) + ")") != caspen->calls.end();
    EXPECT_EQ(sentSpeed, c.speedSent);
    EXPECT_EQ(store().state().video.hdrMode, c.hdrMode);
    EXPECT_EQ(window->calls, c.resized ? std::vector<std::string>{"adpateVideoFrameSize(64,36)"}
                                       : std::vector<std::string>{});
  }
}

TEST_F(VideoManagerTest, TheReportTimerSendsNothingWhilePaused) {
  createPlayer();
  // The readings say not playing by default. The timer runs through its full period, but its tick
  // sends no play time.
  emit("onInit", Json::object());
  advance(180s);
  pump();
  EXPECT_THAT(sent("fact.event"), IsEmpty());
}

// --- Other events ---

TEST_F(VideoManagerTest, ProgressNotifiesOnlyNewPositionsClampedToTheDuration) {
  createPlayer();
  RecordingObserver observer;
  manager->addObserver(&observer);
  // The second event repeats 300 and is dropped, 1500 is cut to the duration of 1000 and -5 is
  // raised to 0. Four events therefore give three notifications.
  emit("onProgressUpdate", Json{{"position", 300}, {"duration", 1000}});
  emit("onProgressUpdate", Json{{"position", 300}, {"duration", 1000}});
  emit("onProgressUpdate", Json{{"position", 1500}, {"duration", 1000}});
  emit("onProgressUpdate", Json{{"position", -5}, {"duration", 1000}});
  EXPECT_THAT(observer.seen,
              ElementsAre("progress(300,1000)", "progress(1000,1000)", "progress(0,1000)"));
}

TEST_F(VideoManagerTest, DownloadSpeedIsThrottledAndAZeroIsRepeatedEachSecond) {
  createPlayer();
  // The report is divided by 1024 for the store, so 2048 becomes 2.0. Being the first one, it is
  // taken at once.
  emit("onDownloadSpeed", Json{{"speed", 2048}});
  EXPECT_EQ(store().state().video.downloadSpeed, 2.0);
  // Only 500 ms after the accepted report, so the 4096 is dropped and the store keeps 2.0.
  advance(500ms);
  emit("onDownloadSpeed", Json{{"speed", 4096}});
  EXPECT_EQ(store().state().video.downloadSpeed, 2.0);

  // Now 1500 ms after the last accepted report, so the zero is taken. It also starts the timer
  // that repeats it.
  advance(1000ms);
  emit("onDownloadSpeed", Json{{"speed", 0}});
  EXPECT_EQ(store().state().video.downloadSpeed, 0.0);
  // Each tick shows the zero again, whatever came in between.
  store().dispatch(downloadState(9.0));
  advance(1s);
  EXPECT_EQ(store().state().video.downloadSpeed, 0.0);
  store().dispatch(downloadState(9.0));
  // The finished download does not stop the timer on the spot: the next tick still writes the zero
  // and ends the repetition. After that the 9.0 stays for three seconds.
  store().dispatch(downloadState(std::nullopt, true));
  advance(1s);
  EXPECT_EQ(store().state().video.downloadSpeed, 0.0);
  // The timer ended with the download.
  store().dispatch(downloadState(9.0));
  advance(3s);
  EXPECT_EQ(store().state().video.downloadSpeed, 9.0);
}

TEST_F(VideoManagerTest, ANewSpeedReportStopsTheZeroRepeat) {
  createPlayer();
  emit("onDownloadSpeed", Json{{"speed", 0}});
  // Longer than the throttle, so that the new report is really taken. It has to stop the
  // repetition, or the ticks in the following five seconds would put the zero back over the 1.0.
  advance(1100ms);
  emit("onDownloadSpeed", Json{{"speed", 1024}});
  EXPECT_EQ(store().state().video.downloadSpeed, 1.0);
  advance(5s);
  EXPECT_EQ(store().state().video.downloadSpeed, 1.0);
}

TEST_F(VideoManagerTest, StatisticsGoToTheMonitorAndToTheHostWithoutQuality) {
  app_test::PerformanceRecorderScope performance;
  createPlayer();
  // The data mixes numbers with numbers written as text. The average speed "512.5" arrives at the
  // monitor as the number 512.5, and the count 2 arrives as the text "2".
  emit("onStat", Json{{"values", Json{{"quality", "high"},
                                      {"speed", 3},
                                      {"codec", "h264"},
                                      {"a_ave_a_speed", "512.5"},
                                      {"an_buf_s_c", 2}}}});
  std::vector<perfwatch::CustomEvent> monitored;
  for (const auto& event : performance->customEvents()) {
    // Other parts may record events as well, so the monitor's list is narrowed to the one category
    // before it is counted.
    if (event.category == 120) monitored.push_back(event);
  }
  ASSERT_EQ(monitored.size(), 1u);
  EXPECT_EQ(monitored[0].value, 512.5);
  EXPECT_EQ(monitored[0].dimension1, "2");
  EXPECT_EQ(monitored[0].dimension2, "0");
  auto stats = sent("fact.others");
  ASSERT_FALSE(stats.empty());
  const Json& stat = stats.back();
  EXPECT_EQ(stat["eventId"], "12009");
  EXPECT_EQ(stat["arg1"], "caspen_stat");
  // Everything but the quality is passed on, with the types unchanged: the average speed is still
  // text here.
  EXPECT_EQ(stat["data"],
            (Json{{"speed", 3}, {"codec", "h264"}, {"a_ave_a_speed", "512.5"}, {"an_buf_s_c", 2}}));
}

TEST_F(VideoManagerTest, BeforeDestroyStopsTheTimersAndReportsTheStop) {
  createPlayer();
  readings->duration = 20'000;
  readings->position = 5'500;
  readings->playing = true;
  vorna::internal::setPlayerCreated(*manager, true);
  // Starts the report timer, and the zero speed after it starts the repeating one. Both have to be
  // running for the two checks after the event to mean anything.
  emit("onInit", Json::object());
  emit("onDownloadSpeed", Json{{"speed", 0}});
  store().dispatch(loadingStatus(31001));

  emit("beforeDestroy");
  EXPECT_FALSE(manager->reportTimer().isActive());
  EXPECT_FALSE(manager->downloadSpeedTimer().isActive());
  auto stops = sent("fact.others");
  ASSERT_FALSE(stops.empty());
  // The stop is the newest message; anything sent earlier under the same event name is passed
  // over.
  const Json& stop = stops.back();
  EXPECT_EQ(stop["eventId"], "12003");
  EXPECT_EQ(stop["arg1"], "video_stop");
  EXPECT_EQ(app_test::keysOf(stop["data"]),
            (std::vector<std::string>{"video_dur", "play_dur", "play_t3", "is_prepared",
                                      "error_code", "error_msg"}));
  // Both times are whole seconds: 20'000 ms gives 20 and 5'500 ms gives 5. The prepared mark is 0
  // because the factory was never set to prepared, and the code is the one the store held at that
  // moment.
  EXPECT_EQ(stop["data"]["video_dur"], 20);
  EXPECT_EQ(stop["data"]["play_dur"], 5);
  EXPECT_EQ(stop["data"]["is_prepared"], 0);
  EXPECT_EQ(stop["data"]["error_code"], 31001);
}

TEST_F(VideoManagerTest, StartKeepsTheDisplayAwakeAndCompletionReportsItsDuration) {
  createPlayer();
  readings->duration = 42'000;
  RecordingObserver observer;
  manager->addObserver(&observer);
  emit("onStart");
  emit("onPause");
  emit("onComplete");
  // The pause and the completion each release the display, so a completion that follows a pause
  // releases it a second time.
  EXPECT_THAT(wakelock->calls, ElementsAre("enable", "disable", "disable"));
  std::vector<std::string> names;
  Json end;
  for (const Json& data : sent("fact.others")) {
    names.push_back(data["arg1"]);
    if (data["arg1"] == "player_end") end = data["data"];
  }
  EXPECT_THAT(names, ElementsAre("player_start", "player_end"));
  // Here the duration goes out in milliseconds, unlike the whole seconds of the stop report.
  EXPECT_EQ(end["time_consuming"], 42'000);
  EXPECT_FALSE(store().state().video.isPlaying);
  // The play state changes before the end is told, so an observer that handles the completion
  // already finds the video paused.
  EXPECT_THAT(observer.seen, ElementsAre("onPlayStateChange(false)", "onComplete"));
}

// At 2x the last progress tick lands up to 600 ms of the video before the
// end: the completion moves the observers (the play time, the bar) to the
// whole duration, once.
TEST_F(VideoManagerTest, AnEndedVideoShowsItsWholeDuration) {
  createPlayer();
  readings->initialized = true;
  readings->duration = 10'000;
  RecordingObserver observer;
  manager->addObserver(&observer);
  // 600 ms before the end. The completion therefore has to add the step from 9'400 to 10'000 by
  // itself, ahead of the change of the play state.
  emit("onProgressUpdate", Json{{"position", 9'400}, {"duration", 10'000}});
  emit("onComplete");
  EXPECT_THAT(observer.seen, ElementsAre("progress(9400,10000)", "progress(10000,10000)",
                                         "onPlayStateChange(false)", "onComplete"));
  // A tick that already reached the end is not told again.
  observer.seen.clear();
  emit("onComplete");
  EXPECT_THAT(observer.seen, ElementsAre("onPlayStateChange(false)", "onComplete"));
}

TEST_F(VideoManagerTest, SubtitlesReachTheObservers) {
  createPlayer();
  RecordingObserver observer;
  manager->addObserver(&observer);
  emit("onSubtitlesRender", Json{{"text", "hello"}});
  EXPECT_THAT(observer.seen, ElementsAre("subtitle(hello)"));
}

TEST_F(VideoManagerTest, StartLoadingEndsTheStartPhase) {
  createPlayer();
  emit("onStartLoading");
  EXPECT_EQ(store().state().video.isStartLoading, false);
}

TEST_F(VideoManagerTest, TheLogListenerIsRegisteredFromTheSecondSetUpAndRedacts) {
  setConfig("pc_tulo_player_ulog_enable", true);
  // The first set-up of the process does not listen for the player's log even with the switch on,
  // so this message goes nowhere.
  createPlayer();
  emit("onCaspenLog", Json{{"msg", "first"}});
  EXPECT_THAT(sent("sys.ulog"), IsEmpty());
  createPlayer();
  // The line holds an address with a query and a cookie. The query must be cut off and the
  // cookie's value replaced before the text leaves for the host.
  emit("onCaspenLog", Json{{"msg", "GET https://h/p?sign=x cookie: a=b"}});
  auto logs = sent("sys.ulog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["data"], "GET https://h/p cookie: <redacted>");
}

TEST_F(VideoManagerTest, ASecondCreationInstallsTheOtherListenersOnce) {
  createPlayer();
  // The listeners sit on a bus that lives on between creations. If the second creation added them
  // again, the observer would hear the same subtitle twice.
  createPlayer();
  RecordingObserver observer;
  manager->addObserver(&observer);
  emit("onSubtitlesRender", Json{{"text", "x"}});
  EXPECT_THAT(observer.seen, ElementsAre("subtitle(x)"));
}

// A player that fails before its first frame (an address answering 404, a
// file that is not media) will not play: the video slice holds the error
// (the overlay says "播放失败" for the player's codes) and the video stands
// paused, also through the playing-status reset that ends a switch. One
// that fails after frames (a cut transfer) is left to recover on a seek.
TEST_F(VideoManagerTest, AnErrorBeforeTheFirstFrameFailsTheVideoAndPausesIt) {
  struct Case {
    const char* name;
    bool firstFrame;
    Json lastError;
    // Empty means that the event must leave no error in the store. An error without a code counts
    // as code 0, which is still a failure.
    std::optional<int> code;  // the error in the store after the event
  };
  const Case cases[] = {
      {"404 before the first frame", false, Json{{"type", "player"}, {"code", -13}}, -13},
      {"not media", false, Json{{"type", "player"}, {"code", -17}}, -17},
      {"no code", false, Json{{"type", "net"}}, 0},
      {"after frames", true, Json{{"type", "player"}, {"code", -13}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the previous case's outcome back: the video plays again and its error is gone.
    store().dispatch(videoState(std::nullopt, std::nullopt, true));
    store().dispatch(vorna::UpdateVideoLoadingStatusAction{});
    // Each case is a new source on the player.
    createPlayer();
    readings->firstFrame = c.firstFrame;
    readings->lastError = c.lastError;
    RecordingObserver observer;
    // The observer lives only for this pass, so it has to be removed again before the pass ends;
    // the manager keeps a plain pointer.
    manager->addObserver(&observer);
    emit("onError", Json{{"extra", c.lastError.value("code", 0)}});
    manager->removeObserver(&observer);
    const auto& video = store().state().video;
    ASSERT_EQ(video.error.has_value(), c.code.has_value());
    // Playing is exactly the opposite of failed here: an error after the first frame changes
    // neither the store nor what the observers hear.
    EXPECT_EQ(video.isPlaying, !c.code);
    if (c.code) {
      EXPECT_EQ(video.error->code, *c.code);
      EXPECT_EQ(video.error->showMsg(), "播放失败");
      EXPECT_FALSE(video.isLoading);
      EXPECT_THAT(observer.seen, ElementsAre("onPlayStateChange(false)"));
    } else {
      EXPECT_THAT(observer.seen, IsEmpty());
    }
    // The reset normally sets the video playing, as its own test shows. A failed one has to stay
    // paused through it.
    manager->_resetPlayingStatus();
    EXPECT_EQ(store().state().video.isPlaying, !c.code);
  }
}

// A stream that failed at its start can still come (the player opens it
// again on a play, a pause or a seek): once the player shows it, by a first
// frame or by a position that moves on (audio-only media shows no frame),
// the error goes, the store follows the player, and the observers hear its
// position and duration (a player opened again paused sends no progress).
// A seek's jump of the position, or a failed stream repeating its last one,
// is not playback: nor are seeks on consecutive ticks, by the bar or the
// keys ("bar seek" and "key seek" steps, in seconds, between the events).
TEST_F(VideoManagerTest, AnErrorBeforeTheFirstFrameEndsWhenThePlayerShowsTheSource) {
  // The steps play out after the error. The player's own flag and the expected recovery are
  // separate columns, because a paused player can show a first frame: the error then goes while
  // the video stays paused.
  struct Case {
    const char* name;
    std::vector<Step> after;  // after the error
    bool playing;             // the player's flag then
    bool cleared;
  };
  // Given in seconds, so they match the ticks at 4'000 and 8'000 ms that follow them in the cases.
  const Step barSeek4{"bar seek", 4}, barSeek8{"bar seek", 8}, keySeek4{"key seek", 4},
      keySeek8{"key seek", 8};
  // Playback needs steps the user did not cause. Positions 1'000, 1'300 and 1'600 qualify, and so
  // do 4'000, 4'300 and 4'600 after a seek. In 1'000, 4'000, 8'000 each step is the seek just
  // before it, so the error stays, although the position moved on consecutive ticks.
  const Case cases[] = {
      {"a first frame", {{"onFirstFrame", Json::object()}}, false, true},
      {"progress that moves on", {tick(1'000), tick(1'300), tick(1'600)}, true, true},
      {"one jump (a seek), then the same position",
       {tick(1'000), tick(8'000), tick(8'000)},
       true,
       false},
      {"the last position repeated", {tick(1'000), tick(1'000), tick(1'000)}, true, false},
      {"two bar seeks on consecutive ticks",
       {tick(1'000), barSeek4, tick(4'000), barSeek8, tick(8'000), tick(8'000)},
       true,
       false},
      {"two key seeks on consecutive ticks",
       {tick(1'000), keySeek4, tick(4'000), keySeek8, tick(8'000), tick(8'000)},
       true,
       false},
      {"progress that moves on after a seek",
       {tick(1'000), barSeek4, tick(4'000), tick(4'300), tick(4'600)},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openSourceShowingNothing();
    readings->playing = false;
    post("onError");
    ASSERT_TRUE(store().state().video.error);
    RecordingObserver observer;
    manager->addObserver(&observer);
    readings->playing = c.playing;
    // Opened again, the player has initialised at the place it was sought to.
    readings->initialized = true;
    // Deliberately different from the positions in the ticks: the expected progress(6000,10000)
    // can then only have come from the readings.
    readings->position = 6'000;
    readings->duration = 10'000;
    runSteps(c.after);
    manager->removeObserver(&observer);
    const auto& video = store().state().video;
    EXPECT_EQ(video.error.has_value(), !c.cleared);
    // A recovered video takes over the player's state and is not simply set playing. One that has
    // not recovered stays paused whatever the player claims.
    EXPECT_EQ(video.isPlaying, c.cleared && c.playing);
    if (c.cleared) {
      // The search for the progress starts from this entry, which proves the order as well as the
      // presence of both.
      const auto state =
          std::find(observer.seen.begin(), observer.seen.end(),
                    c.playing ? "onPlayStateChange(true)" : "onPlayStateChange(false)");
      ASSERT_NE(state, observer.seen.end());
      // The readout and the bar hear where the player is, after the change
      // of the play state.
      EXPECT_NE(std::find(state, observer.seen.end(), "progress(6000,10000)"), observer.seen.end())
          << testing::PrintToString(observer.seen);
    }
  }
  readings->initialized = false;
}

// Audio-only media never shows a first frame: a position that has moved on
// counts as shown, so a later cut is not a failure at the start. Seeks on
// consecutive ticks of a player that shows nothing are no playback: an
// error after them fails the video.
TEST_F(VideoManagerTest, AudioThatHasPlayedIsNotFailedByALaterError) {
  struct Case {
    const char* name;
    std::vector<Step> before;  // before the error
    bool failed;
  };
  // The first case moves by 300 ms a tick with no seek in it, so the media counts as shown and the
  // later error leaves it playing. In the second both moves are seeks, so the same error fails the
  // video.
  const Case cases[] = {
      {"played", {tick(300), tick(600), tick(900)}, false},
      {"two seeks on consecutive ticks",
       {tick(1'000), {"bar seek", 4}, tick(4'000), {"bar seek", 8}, tick(8'000)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openSourceShowingNothing();
    readings->playing = true;
    runSteps(c.before);
    post("onError");
    EXPECT_EQ(store().state().video.error.has_value(), c.failed);
    EXPECT_EQ(store().state().video.isPlaying, !c.failed);
  }
}

// A video that failed before showing anything, at any step: its play
// information (the tasks leave the error in the store and no address), also
// after a video that had played (whose first frame the player still holds),
// its player, or its rendition. Every road into playing then only goes on to
// the player (which may open the stream again) and the video stays failed
// and paused: the bar and the arrow keys, the header's play after a
// download, a pause, the play/pause toggle (Space, the button, a click on
// the picture, picture-in-picture), a new speed, the playing-status reset
// that ends a switch, and the player's own progress (the next-episode
// countdown) and completion (the automatic next episode). Nobody hears of a
// play state, a seek, a position or an end. A new source ends the failure.
TEST_F(VideoManagerTest, EveryRoadIntoPlayingLeavesAFailedVideoFailed) {
  // Does what a failed load does to the store: an error is left there and the video is set to
  // paused. The load then ends without an address.
  const auto failLoad = [](vorna::Store& store) {
    store.dispatch(loadingStatus(-1));
    store.dispatch(videoState(std::nullopt, std::nullopt, false));
  };
  vorna::PlayInfo address;
  address.url = "http://127.0.0.1/v.mp4";
  const Json error{{"type", "player"}, {"code", -13}};
  // Four ways to fail, each leaving an error in the store and the video paused. They differ in
  // what the player holds at that point, from no player at all to one that has played another
  // file.
  const struct {
    const char* name;
    std::function<void()> fail;
  } failures[] = {
      {"play information",
       [&] {
         initialize->playInfo = std::nullopt;
         initialize->whileLoading = failLoad;
         createPlayer();
       }},
      {"play information after a video that played",
       [&] {
         initialize->playInfo = address;
         caspen->createResult = networkPlayer();
         createPlayer();
         readings->firstFrame = true;
         // Three regular ticks after the first frame make this a video that has really played. The
         // failure of the next one must not be excused by what its predecessor showed.
         for (int position : {300, 600, 900}) {
           post("onProgressUpdate", Json{{"position", position}, {"duration", 10'000}});
         }
         initialize->playInfo = std::nullopt;
         initialize->whileLoading = failLoad;
         run(manager->switchVideo("f2", {}));
       }},
      {"player",
       [&] {
         initialize->playInfo = address;
         caspen->createResult = networkPlayer();
         createPlayer();
         readings->lastError = error;
         emit("onError");
       }},
      {"rendition",
       [&] {
         initialize->playInfo = address;
         caspen->createResult = networkPlayer();
         createPlayer();
         readings->lastError = error;
         // The error arrives while the new address is being opened, so the switch has not yet done
         // its closing steps, among them the playing-status reset.
         caspen->whileOpening = [] { vorna::eventBus().emit("onError", Json::object()); };
         run(manager->handleToggleDataSource(1, "http://127.0.0.1/missing.mp4", {.clarity = "high"}));
         // Has to be cleared, because the later switch to "f3" opens a source too and would fail
         // in the same way.
         caspen->whileOpening = nullptr;
       }},
  };
  // Each road names exactly what may reach the player. The reset, the progress and the completion
  // send nothing to it, so their lists are empty.
  const struct {
    const char* name;
    std::function<void()> road;
    std::vector<std::string> sent;  // what reaches the player
  } roads[] = {
      {"seek by the bar", [&] { manager->seekTo(8, vorna::SeekFrom::sliderbar); }, {"seekTo(8)"}},
      {"seek by an arrow key", [&] { manager->seekByKey(8); }, {"seekTo(8)"}},
      {"play", [&] { manager->play(); }, {"play"}},
      {"pause", [&] { manager->pause(); }, {"pause"}},
      {"play/pause toggle", [&] { manager->smartPlay(); }, {"smartPlay"}},
      {"speed", [&] { manager->handleSpeed(1.5, "click"); }, {"setSpeed(1.5)"}},
      {"playing-status reset", [&] { manager->_resetPlayingStatus(); }, {}},
      {"progress near the end",
       [&] { post("onProgressUpdate", Json{{"position", 8'000}, {"duration", 10'000}}); },
       {}},
      {"completion", [&] { post("onComplete"); }, {}},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    // The failures run one after the other on one manager, so the error, the playing state, the
    // readings and the prepared mark are put back before each.
    store().dispatch(vorna::UpdateVideoLoadingStatusAction{});
    store().dispatch(videoState(std::nullopt, std::nullopt, true));
    readings->firstFrame = false;
    readings->playing = false;
    caspen->prepared = false;
    failure.fail();
    ASSERT_TRUE(store().state().video.error);
    ASSERT_FALSE(store().state().video.isPlaying);
    // Kept so that the roads can be checked for leaving this very error in place, not just some
    // error.
    const int code = store().state().video.error->code;
    for (const auto& road : roads) {
      SCOPED_TRACE(road.name);
      RecordingObserver observer;
      manager->addObserver(&observer);
      journal.entries.clear();
      road.road();
      pump();
      manager->removeObserver(&observer);
      // The journal also collects the notes of the other fakes, so a switch, a load or a window
      // change started by a road would show up here as a surplus entry.
      EXPECT_THAT(journal.entries, ElementsAreArray(road.sent));
      EXPECT_THAT(observer.seen, IsEmpty());
      EXPECT_FALSE(store().state().video.isPlaying);
      ASSERT_TRUE(store().state().video.error);
      EXPECT_EQ(store().state().video.error->code, code);
    }
    // Another source takes the failed one's place and plays.
    initialize->playInfo = address;
    initialize->whileLoading = nullptr;
    caspen->createResult = networkPlayer();
    EXPECT_TRUE(run(manager->switchVideo("f3", {}))->value.value_or(false));
    EXPECT_FALSE(store().state().video.error);
    EXPECT_TRUE(store().state().video.isPlaying);
    RecordingObserver observer;
    manager->addObserver(&observer);
    // The same seek that was silent on the failed video now tells its observers again, which shows
    // that the failure ended with the old source.
    manager->seekTo(3, vorna::SeekFrom::sliderbar);
    manager->removeObserver(&observer);
    // The player stands paused here: the seek plays.
    EXPECT_THAT(observer.seen,
                ElementsAre("onWillSeekPos(3,SeekFrom.sliderbar)", "onPlayStateChange(true)"));
  }
}

// --- Prepared handler and business source ---

// The reports of the prepared handler are checked against fake_cloud.
TEST_F(VideoManagerTest, PreparedClearsLoadingAndTheErrorAndNotifies) {
  createPlayer();
  RecordingObserver observer;
  manager->addObserver(&observer);
  // Sets an error and both loading flags with one action, so that the handler has all three to
  // clear.
  store().dispatch(loadingStatus(31001, true));
  manager->onPlayerPreread(*caspen);
  const auto& video = store().state().video;
  EXPECT_FALSE(video.isLoading);
  EXPECT_FALSE(video.isTranscoding);
  EXPECT_FALSE(video.error);
  EXPECT_THAT(observer.seen, ElementsAre("onPrepread"));
}

TEST_F(VideoManagerTest, BusinessTypeGoesToTheHostTheSourceAndThePlayer) {
  // The new value goes to three places: the host's base parameters, the current media source and
  // the player. The player's option carries only the changed id, not the full set from the
  // creation.
  manager->updateBusinessType("103005");
  pump();
  auto params = sent("fact.baseParams");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0]["data"], (Json{{"b_from", "103005"}}));
  EXPECT_EQ(manager->mediaSource().from, "103005");
  EXPECT_THAT(caspen->calls, ElementsAre("setOption(rw.instance.add_stat=b_from=103005)"));
}

TEST_F(VideoManagerTest, DestroyAsksTheFactoryOnlyOnceAPlayerWasCreated) {
  // Without a created player there is nothing to release, so the factory is left alone; the same
  // call goes through once the created state is set.
  run(manager->destroy());
  EXPECT_THAT(caspen->calls, IsEmpty());
  vorna::internal::setPlayerCreated(*manager, true);
  run(manager->destroy());
  EXPECT_THAT(caspen->calls, ElementsAre("destroy"));
}

TEST_F(VideoManagerTest, ResetPlayingStatusKeepsSpeedAndVolumeAndPlays) {
  // Speed and volume differ from the defaults here, so a reset that fell back to those would be
  // noticed.
  store().dispatch(videoState(1.5, 70.0, false));
  manager->_resetPlayingStatus();
  const auto& video = store().state().video;
  EXPECT_EQ(video.speed, 1.5);
  EXPECT_EQ(video.volume, 70.0);
  EXPECT_TRUE(video.isPlaying);
}

// --- Commands ---

TEST_F(VideoManagerTest, SmartPlayBeforePreparedChangesNothing) {
  RecordingObserver observer;
  manager->addObserver(&observer);
  store().dispatch(videoState(std::nullopt, std::nullopt, false));
  // The factory is not prepared and the store holds no error, so the toggle is dropped altogether.
  // A failed video is different: there the toggle goes on to the player even unprepared.
  manager->smartPlay();
  EXPECT_THAT(caspen->calls, IsEmpty());
  EXPECT_THAT(observer.seen, IsEmpty());
  EXPECT_FALSE(store().state().video.isPlaying);
}

TEST_F(VideoManagerTest, SeekPlaysOnlyWhenPaused) {
  RecordingObserver observer(&journal);
  manager->addObserver(&observer);
  vorna::internal::setPlayerCreated(*manager, true);
  // A paused video is started by the seek: the observers hear of the seek, the player gets the
  // seek and the play, and only then is the new play state told. A playing one stops after the
  // first two steps.
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing);
    journal.entries.clear();
    readings->playing = playing;
    manager->seekTo(12, vorna::SeekFrom::sliderbar);
    pump();
    if (playing) {
      EXPECT_THAT(journal.entries,
                  ElementsAre("onWillSeekPos(12,SeekFrom.sliderbar)", "seekTo(12)"));
    } else {
      EXPECT_THAT(journal.entries, ElementsAre("onWillSeekPos(12,SeekFrom.sliderbar)", "seekTo(12)",
                                               "play", "onPlayStateChange(true)"));
    }
  }
}

TEST_F(VideoManagerTest, MuteRemembersTheVolumeAndRestoresIt) {
  // The argument is the volume before the click. The first 0 finds nothing remembered and stays 0.
  // The 60 is remembered and the volume goes to 0. The second 0 then brings the 60 back.
  run(manager->handleMute(0.0));
  EXPECT_EQ(store().state().video.volume, 0.0);
  run(manager->handleMute(60.0));
  EXPECT_EQ(store().state().video.volume, 0.0);
  run(manager->handleMute(0.0));
  EXPECT_EQ(store().state().video.volume, 60.0);
  EXPECT_THAT(caspen->calls, ElementsAre("setVolume(0)", "setVolume(0)", "setVolume(60)"));
}

TEST_F(VideoManagerTest, VolumeIsSavedAppliedAndCounted) {
  run(manager->handleVolume(55.0));
  pump();
  EXPECT_THAT(caspen->calls, ElementsAre("setVolume(55)"));
  auto clicks = sent("fact.click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]["arg1"], "adjust_volume");
  EXPECT_EQ(clicks[0]["data"], (Json{{"c", "function"}, {"d", "volume"}}));
  // The next load of the user's settings reads it back.
  vorna::VideoUserSettingManager again("u1");
  auto setting = run(again.setting());
  ASSERT_TRUE(setting->value);
  EXPECT_EQ((*setting->value)->volume, 55.0);
}

TEST_F(VideoManagerTest, SpeedIsRoundedToOneDecimalAndToasted) {
  // The toast needs a built application window and a widget inside it as its context; without them
  // its text could not be checked.
  vorna::MyApp app(store());
  app.resize(1000, 600);
  app.build();
  QWidget screen(&app);
  vorna::Toast::setContext(&screen);
  // The player and the store get 1.3, while the statistics keep the chosen 1.26 next to the
  // previous speed of 1.0.
  manager->handleSpeed(1.26, "custom");
  pump();
  EXPECT_THAT(caspen->calls, ElementsAre("setSpeed(1.3)"));
  EXPECT_EQ(store().state().video.speed, 1.3);
  EXPECT_EQ(vorna::Toast::message().toStdString(), "1.3X倍速播放中");
  EXPECT_EQ(vorna::Toast::type(), vorna::ToastType::speed);
  auto clicks = sent("fact.click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]["data"], (Json{{"c", "function"},
                                     {"d", "speedplay"},
                                     {"speed", 1.0},
                                     {"speed_new", 1.26},
                                     {"speed_type", "custom"}}));
  // Whole speeds keep their decimal in the text, so 2 is shown as "2.0X".
  manager->handleSpeed(2.0);
  pump();
  EXPECT_EQ(vorna::Toast::message().toStdString(), "2.0X倍速播放中");
  caspen->calls.clear();
  // Without a speed the player is not asked for anything, yet the click is still counted, which
  // makes three in all.
  manager->handleSpeed(std::nullopt);
  pump();
  EXPECT_THAT(caspen->calls, IsEmpty());
  EXPECT_EQ(sent("fact.click").size(), 3u);
}

TEST_F(VideoManagerTest, ALocalFilePlaysWithThePlayingQueryTrue) {
  auto source = manager->mediaSource();
  source.fid.reset();
  source.filePath = "/home/u/a.mp4";
  vorna::internal::setMediaSource(*manager, source);
  vorna::internal::setPlayerCreated(*manager, true);
  // The fake player does not react to commands, so the test sets the reading itself before each of
  // them.
  readings->playing = true;
  // A local file has no record of a cloud file. The playing query and the commands have to work
  // without one.
  EXPECT_FALSE(manager->fileInfo());
  manager->play();
  EXPECT_TRUE(manager->isPlaying());
  EXPECT_TRUE(store().state().video.isPlaying);
  readings->playing = false;
  manager->pause();
  EXPECT_FALSE(store().state().video.isPlaying);
  EXPECT_THAT(caspen->calls, ElementsAre("play", "pause"));
}

// --- Queries ---

class SeriesData final : public vorna::DataService {
 public:
  // A null tab is a valid answer: the inheritance key then uses the series id for its second half
  // as well.
  std::shared_ptr<vorna::CloudVideoSeriesTab> selectTab() const override { return tab; }
  std::shared_ptr<vorna::CloudVideoSeriesTab> tab;
};

TEST_F(VideoManagerTest, InheritanceKeyFollowsTheSeriesThenTheFolder) {
  auto series = std::make_shared<SeriesData>();
  manager->setSeriesLists(vorna::makeVideoSeriesLists(series, manager->episodeService()));
  store().dispatch(folder("dir1"));
  // With no series the key is the folder, "dir1". A series without a tab gives "S1_S1", and one
  // with the tab T3 gives "S1_T3".
  EXPECT_EQ(manager->userSelectOptionsKey(), "dir1");
  series->seriesInfo = vorna::SeriesInfo{.seriesId = "S1"};
  EXPECT_EQ(manager->userSelectOptionsKey(), "S1_S1");
  series->tab = std::make_shared<vorna::CloudVideoSeriesTab>();
  series->tab->tabId = "T3";
  EXPECT_EQ(manager->userSelectOptionsKey(), "S1_T3");
  setConfig("tulo_inherit_in_series_enable", false);
  setConfig("tulo_inherit_in_same_dir_enable", true);
  // The switches were read once for the process: the change is not seen.
  EXPECT_EQ(manager->userSelectOptionsKey(), "S1_T3");
  vorna::internal::resetVideoUserInherit();
  // With inheritance inside a series switched off, there is no key at all. The folder does not
  // step in, although its own switch is on, and that stays so once the series is gone.
  EXPECT_EQ(manager->userSelectOptionsKey(), std::nullopt);
  series->seriesInfo.reset();
  EXPECT_EQ(manager->userSelectOptionsKey(), std::nullopt);
}

TEST_F(VideoManagerTest, TheSavedChoiceOfTheCurrentKeyIsAnswered) {
  store().dispatch(folder("dir1"));
  auto& inherit = vorna::VideoUserInheritManager::instance();
  // A choice is found only under the key of the current folder: one saved for "dir2" is not
  // answered while "dir1" is current, and appears as soon as the folder changes.
  EXPECT_EQ(manager->userSelectOptions(), std::nullopt);
  run(inherit.saveUserSelectOptions("dir2", "high"));
  EXPECT_EQ(manager->userSelectOptions(), std::nullopt);
  run(inherit.saveUserSelectOptions("dir1", "4k"));
  ASSERT_TRUE(manager->userSelectOptions());
  EXPECT_EQ(manager->userSelectOptions()->resolution, "4k");
  store().dispatch(folder("dir2"));
  EXPECT_EQ(manager->userSelectOptions()->resolution, "high");
  // With the folder switch off there is no key, so the saved choice is no longer answered. The
  // switch takes effect only after the reset below.
  setConfig("tulo_inherit_in_same_dir_enable", false);
  vorna::internal::resetVideoUserInherit();
  EXPECT_EQ(manager->userSelectOptions(), std::nullopt);
}

TEST_F(VideoManagerTest, StatisticArgumentsDescribeTheFile) {
  vorna::FileInfo info;
  info.fid = "f1";
  info.fileName = "a.mp4";
  info.formatType = "video/mp4";
  info.fileSource = "SRC";
  info.fileStruct = JsonMap{{"k", 1}};
  info.duration = 33;
  manager->setFileInfo(info);
  // This is the duration of the file record, 33 s. The statistics do not use it: they write "0"
  // until a created player is prepared.
  EXPECT_EQ(manager->duration(), std::chrono::seconds(33));
  const JsonMap args = manager->statBizArgs();
  EXPECT_EQ(Json(JsonMap(args)), (Json{{"is_collection", "0"},
                                       {"collection_title", ""},
                                       {"file_id", "f1"},
                                       {"file_type", "video"},
                                       {"title", "a.mp4"},
                                       {"format", "video/mp4"},
                                       {"file_source", "SRC"},
                                       {"file_struct", "{\"k\":1}"},
                                       {"duration", "0"}}));
  vorna::internal::setPlayerCreated(*manager, true);
  caspen->prepared = true;
  readings->duration = 20'900;
  // Now the duration comes from the player, cut to whole seconds: 20'900 ms gives "20".
  EXPECT_EQ(manager->statBizArgs()["duration"], "20");
}

TEST_F(VideoManagerTest, SeriesFeaturesNeedACloudSource) {
  // The launched file is a cloud file, so the features are on. Turning the same source into a
  // share preview switches them off.
  EXPECT_TRUE(manager->seriesEnable());
  auto source = manager->mediaSource();
  source.isSharePreview = true;
  vorna::internal::setMediaSource(*manager, source);
  EXPECT_FALSE(manager->seriesEnable());
}

// --- Observer list ---

TEST_F(VideoManagerTest, ObserversAreWalkedOverTheListAsItWasWhenTheWalkBegan) {
  RecordingObserver first, second, third;
  manager->addObserver(&first);
  // Adding the same observer twice has no effect: with the episode service the list counts three,
  // not four, and each walk tells the observer once.
  manager->addObserver(&first);
  manager->addObserver(&second);
  // The episode service leads the list.
  EXPECT_EQ(manager->observers().size(), 3u);
  // Changes the list in the middle of a walk. The removed observer must not be called any more,
  // since it may already be gone, and the added one has to wait for the next walk.
  first.onNote = [&] {
    manager->removeObserver(&second);
    manager->addObserver(&third);
  };
  manager->notifyObserver([](vorna::VideoManagerEventObserver& o) { o.onComplete(); });
  EXPECT_THAT(first.seen, ElementsAre("onComplete"));
  EXPECT_THAT(second.seen, IsEmpty());
  EXPECT_THAT(third.seen, IsEmpty());
  // The callback would add and remove again on the second walk, so it is taken away first.
  first.onNote = nullptr;
  manager->notifyObserver([](vorna::VideoManagerEventObserver& o) { o.onComplete(); });
  EXPECT_THAT(third.seen, ElementsAre("onComplete"));
}

// --- Helpers ---

TEST(OneDecimalTest, RoundsTheShortestDecimalTextHalfUp) {
  // Rounding works on the decimal text and not on the binary value. 55.55 is stored slightly below
  // itself, as 55.549999..., yet it gives 55.6; 9.95 likewise gives 10.0. A negative half moves
  // away from zero, so -1.25 gives -1.3.
  struct Case {
    double value;
    double rounded;
    const char* text;
  };
  for (const Case& c : {Case{1.26, 1.3, "1.3"}, Case{1.25, 1.3, "1.3"}, Case{55.55, 55.6, "55.6"},
                        Case{2, 2.0, "2.0"}, Case{0.04, 0.0, "0.0"}, Case{9.95, 10.0, "10.0"},
                        Case{1.5, 1.5, "1.5"}, Case{-1.25, -1.3, "-1.3"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(vorna::roundToOneDecimal(c.value), c.rounded);
    EXPECT_EQ(vorna::oneDecimalText(c.value), c.text);
  }
}

TEST(LogRedactionTest, DropsQueriesAndSecretHeaderValues) {
  // An address loses its query but keeps its fragment. A secret header loses everything to the end
  // of its line, so in the JSON cookie case the closing quote and brace go too. Token fields lose
  // only their value, with an escaped quote counted as part of it. A plain file id stays, and so
  // does a question mark outside an address.
  struct Case {
    const char* text;
    const char* redacted;
  };
  for (
      const Case& c : {
          Case{"GET https://h/p?sign=x cookie: a=b", "GET https://h/p cookie: <redacted>"},
          Case{"open http://a/b.mp4?x=1&y=2#t done", "open http://a/b.mp4#t done"},
          Case{"Authorization: Bearer abc\nnext line", "Authorization: <redacted>\nnext line"},
          Case{"{\"Cookie\": \"k=v\"}", "{\"Cookie\": <redacted>"},
          Case{"plain text ? with mark", "plain text ? with mark"},
          Case{R"({"url":"https:\/\/h\/v.mp4?sign=x","n":1})",
               R"({"url":"https:\/\/h\/v.mp4","n":1})"},
          Case{
              R"({"stoken": "s\"1", "fid_token":"t", "pwd_id":"p", "fid":"f"})",
              R"({"stoken": "<redacted>", "fid_token":"<redacted>", "pwd_id":"<redacted>", "fid":"f"})"},
          Case{"stoken=s1&fid=f&pwd_id=p2", "stoken=<redacted>&fid=f&pwd_id=<redacted>"},
      }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vorna::redactLogText(c.text), c.redacted);
  }
}

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, int value) {
  co_await tulo::delay(wait);
  co_return value;
}

// Takes the operation by value, so the waiting task keeps it alive. The list is only pointed to
// and has to outlive the task.
QCoro::Task<> awaitValue(std::shared_ptr<vorna::CancelableOperation<int>> operation,
                         std::vector<std::string>* seen) {
  try {
    seen->push_back(std::to_string(co_await operation->value()));
  } catch (const vorna::OperationCancelled&) {
    seen->push_back("cancelled");
  }
}

TEST_F(VideoManagerTest, ACancelableOperationWakesItsWaitersOnceEitherWay) {
  std::vector<std::string> seen;
  int cancels = 0;
  auto finished = vorna::CancelableOperation<int>::fromTask(answerAfter(10ms, 7));
  auto cancelled =
      vorna::CancelableOperation<int>::fromTask(answerAfter(10ms, 8), [&cancels] { ++cancels; });
  tulo::spawn(awaitValue(finished, &seen));
  tulo::spawn(awaitValue(cancelled, &seen));
  // Cancelled before its 10 ms are over, so its waiter is woken first and the list begins with
  // "cancelled". The second call must do nothing: the callback is counted once.
  cancelled->cancel();
  cancelled->cancel();
  advance(10ms);
  pump();
  EXPECT_THAT(seen, ElementsAre("cancelled", "7"));
  EXPECT_EQ(cancels, 1);
  // A waiter that arrives after the cancellation gets the same outcome straight away, without any
  // time passing.
  tulo::spawn(awaitValue(cancelled, &seen));
  EXPECT_EQ(seen.back(), "cancelled");
  // Cancelling a finished operation has no effect: a later waiter still receives the 7.
  finished->cancel();
  tulo::spawn(awaitValue(finished, &seen));
  EXPECT_EQ(seen.back(), "7");
}

TEST_F(VideoManagerTest, TheWakeLockClientSurvivesAHostWithoutThePlugin) {
  // Takes the recording fake away, so the call runs through the module's own client against a host
  // that knows nothing of it. The caller must not see an error.
  vorna::Wakelock::setInstance(nullptr);
  auto out = run(vorna::wakelock().enable());
  EXPECT_EQ(out->error, "");
}

// --- Switching, resolution, next episode and completion ---

// A manager whose progress reports go into the journal and whose switches
// are recorded (and run, unless `runSwitches` is off).
class JournalingManager final : public vorna::VideoManager {
 public:
  explicit JournalingManager(app_test::Journal* journal) : m_journal(journal) {}
  // Does not call the base, so no report leaves the program; only its place among the other steps
  // is kept.
  void reportPlayProgress(std::optional<int>) override {
    app_test::note(m_journal, "reportPlayProgress");
  }
  QCoro::Task<bool> switchVideo(std::string fid, vorna::SwitchVideoArgs args) override {
    // Recorded before the arguments are moved into the base call. A switch is therefore listed
    // even when it is not run or is cancelled later.
    switches.emplace_back(fid, args);
    // Lets a test count the switches that were asked for while the current source stays as it is.
    if (!runSwitches) co_return false;
    auto switching = VideoManager::switchVideo(std::move(fid), std::move(args));
    const bool started = co_await std::move(switching);
    // Added only once the switch has ended, so this list can be shorter than the list of switches
    // while one is under way.
    results.push_back(started);
    co_return started;
  }
  bool runSwitches = true;
  std::vector<std::pair<std::string, vorna::SwitchVideoArgs>> switches;
  std::vector<bool> results;

 private:
  app_test::Journal* m_journal;
};

std::shared_ptr<vorna::CloudVideoTabSeriesVideo> seriesVideo(const std::string& fid) {
  return vorna::CloudVideoTabSeriesVideo::fromJson(Json{{"fid", fid}, {"file_name", fid + ".mp4"}});
}

// A series service that answers at once: initData makes the series current.
class FakeDataService final : public vorna::DataService {
 public:
  QCoro::Task<> initData(std::string seriesId, std::string fid, std::string,
                         std::int64_t) override {
    // Written as series and file, so a test can tell a repeated load from one for another series.
    loads.push_back(seriesId + "/" + fid);
    // Having series information is what marks a series as loaded. The prepared handler asks for
    // the next video only then.
    seriesInfo = vorna::SeriesInfo{};
    seriesInfo->seriesId = seriesId;
    co_return;
  }
  QCoro::Task<std::shared_ptr<vorna::CloudVideoTabSeriesVideo>> findNextVideo(
      std::string fid) override {
    asked.push_back(fid);
    // A copy: the task's co_return moves from a member it is given.
    co_return std::shared_ptr<vorna::CloudVideoTabSeriesVideo>(next);
  }
  std::vector<std::string> loads;
  std::vector<std::string> asked;
  // Null until a test sets it, which means that the series has no next video.
  std::shared_ptr<vorna::CloudVideoTabSeriesVideo> next;
};

// A folder service that answers at once: initEpisode makes the folder current.
class FakeEpisodeService final : public vorna::BizEpisodeService {
 public:
  QCoro::Task<bool> ready() override { co_return true; }
  QCoro::Task<vorna::BizEpisodeResult> initEpisode(vorna::CloudFileSceneInfo info) override {
    // Parent folder, file id and file name, to show that all three are handed over.
    loads.push_back(info.pdirFid + "/" + info.curFid + "/" + info.fileName);
    scene = info;
    co_return vorna::BizEpisodeResult{};
  }
  QCoro::Task<std::optional<vorna::CloudEpisodeFileInfo>> findNextVideo(std::string fid) override {
    asked.push_back(fid);
    co_return std::optional<vorna::CloudEpisodeFileInfo>(next);
  }
  std::vector<std::string> loads;
  std::vector<std::string> asked;
  std::optional<vorna::CloudEpisodeFileInfo> next;
};

// Writes the switch and next-episode notifications down.
class SwitchObserver final : public vorna::VideoManagerEventObserver {
 public:
  explicit SwitchObserver(app_test::Journal* journal) : m_journal(journal) {}
  // Includes the store's loading flag as it stands at this moment, to prove that the loading state
  // is set before the observers hear of the new video.
  void onWillPlayVideo(const vorna::MediaSource& source, vorna::VideoFromType) override {
    note("willPlay(" + source.fid.value_or("") +
         (vorna::store().state().video.isLoading ? ",loading)" : ")"));
  }
  void onNextPlayVideoChange(
      const std::shared_ptr<vorna::CloudVideoTabSeriesVideo>& next) override {
    // A null record is a real message: it tells the observers that there is no next episode any
    // more.
    note("next(" + (next ? next->fid() : std::string("none")) + ")");
  }
  void onRefreshSeriesData(vorna::VideoEventStatus status) override {
    note(status == vorna::VideoEventStatus::begin ? "refresh(begin)" : "refresh(end)");
  }
  void onPlayStateChange(bool playing) override {
    note(std::string("onPlayStateChange(") + (playing ? "true" : "false") + ")");
  }
  void onComplete() override { note("onComplete"); }
  std::vector<std::string> seen;

 private:
  void note(std::string text) {
    app_test::note(m_journal, text);
    seen.push_back(std::move(text));
  }
  app_test::Journal* m_journal;
};

class VideoSwitchTest : public VideoManagerTest {
 protected:
  void SetUp() override {
    VideoManagerTest::SetUp();
    // The base has already launched a manager of the plain kind. Replacing the member makes the
    // inherited helpers work on the recording one, which then has to be installed and launched
    // itself.
    manager = switching;
    vorna::VideoManager::setInstance(manager);
    manager->launch();
    // The manager's own episode service is taken off the observer list and the fake one put in its
    // place, so that it alone answers for the folder.
    manager->removeObserver(manager->episodeService().get());
    manager->setSeriesLists(vorna::makeVideoSeriesLists(series, folderList));
    manager->addObserver(folderList.get());
    manager->addObserver(&observer);
    // A load succeeds by default here, unlike in the base fixture. The position, title and headers
    // are there to be traced into the call that sets the source.
    initialize->playInfo = vorna::PlayInfo{.url = "http://127.0.0.1/b.mp4",
                                           .position = 7,
                                           .title = "b.mp4",
                                           .headers = {{"cookie", "c=1"}}};
    caspen->createResult = networkPlayer();
  }
  // The journal from here on.
  void clearJournal() {
    journal.entries.clear();
    caspen->calls.clear();
    observer.seen.clear();
  }
  // Changes a copy and puts it back, so the fields not named here keep the values from the launch.
  void setSource(std::string seriesId, bool sharePreview = false) {
    auto source = manager->mediaSource();
    source.seriesId = std::move(seriesId);
    source.isSharePreview = sharePreview;
    vorna::internal::setMediaSource(*manager, source);
  }
  void inFolder(std::string pdirFid) {
    vorna::FileInfo info;
    info.fid = "f1";
    info.fileName = "a.mp4";
    info.pdirFid = pdirFid;
    // The folder is needed in both places: the manager's file record serves the folder list, while
    // the store's value forms the inheritance key.
    manager->setFileInfo(std::move(info));
    store().dispatch(folder(std::move(pdirFid)));
  }
  // Hands out the manager's own settings object, so a change made through the pointer, such as
  // switching off the automatic next episode, is seen at the next completion.
  std::shared_ptr<vorna::VideoUserSetting> setting() {
    auto out = run(manager->settingManager()->setting());
    return out->value.value_or(nullptr);
  }
  std::vector<std::string> sentStats() const {
    std::vector<std::string> names;
    for (const Json& data : sent("fact.others")) names.push_back(data["arg1"]);
    return names;
  }

  // The same object as the manager member after SetUp, kept under its own type to reach the
  // recorded switches and results.
  std::shared_ptr<JournalingManager> switching = std::make_shared<JournalingManager>(&journal);
  std::shared_ptr<FakeDataService> series = std::make_shared<FakeDataService>();
  std::shared_ptr<FakeEpisodeService> folderList = std::make_shared<FakeEpisodeService>();
  SwitchObserver observer{&journal};
};

TEST_F(VideoSwitchTest, AVideoChangedMessageShowsTheWindowAndSwitchesOnlyToAnotherCloudFile) {
  createPlayer();
  caspen->prepared = true;
  clearJournal();
  // The same media and a source without a file id only bring the window back.
  emit("videoChanged", Json{{"fid", "f1"}, {"type", "3"}, {"subType", "301"}, {"from", "103001"}});
  // Another file name but no file id: there is nothing to load from the cloud, so the current
  // video stays.
  emit("videoChanged", Json{{"type", "3"}, {"fileName", "x.mp4"}});
  EXPECT_EQ(window->shows, 2);
  EXPECT_THAT(journal.entries, IsEmpty());
  EXPECT_EQ(manager->mediaSource().fid, "f1");

  emit("videoChanged",
       Json{{"fid", "f2"}, {"fileName", "b.mp4"}, {"type", "3"}, {"from", "103002"}});
  EXPECT_EQ(window->shows, 3);
  // The old video's progress is reported first, while its data still stands. Then it is released,
  // the new origin is set, the observers are told under the loading flag, and only after the load
  // does the player get the address.
  EXPECT_THAT(journal.entries,
              ElementsAre("reportPlayProgress", "destroy",
                          "setOption(rw.instance.add_stat=b_from=103002)", "willPlay(f2,loading)",
                          "initializeVideoPlayInfo(f2)", "setDataSource(http://127.0.0.1/b.mp4)"));
  ASSERT_EQ(switching->results, std::vector<bool>{true});
  EXPECT_EQ(switching->switches.at(0).second.newVideoSrc->from, "103002");
  EXPECT_EQ(caspen->switchedHeaders.at(0), (vorna::TextMap{{"cookie", "c=1"}}));
  // The start position, title and cookie come from the loaded play information, not from the
  // message.
  EXPECT_FALSE(caspen->switchedArgs.at(0).isPosition);
  EXPECT_EQ(caspen->switchedArgs.at(0).pos, 7);
  EXPECT_EQ(caspen->switchedArgs.at(0).title, "b.mp4");
  EXPECT_EQ(caspen->switchedSources.at(0).fid, "f2");
  EXPECT_EQ(manager->mediaSource().from, "103002");
  EXPECT_EQ(manager->mediaSource().videoFromType, vorna::VideoFromType::main);
  EXPECT_TRUE(store().state().video.isPlaying);
  EXPECT_EQ(manager->playInfoOperation(), nullptr);
}

TEST_F(VideoSwitchTest, ASwitchWithoutANewSourceStaysInTheSeriesAndMarksItsOrigin) {
  struct Case {
    vorna::VideoFromType from;
    bool isAutoPlay;
    std::string businessType;
  };
  // The origin is derived from how the switch came about: the series panel gives "103004" and an
  // automatic switch gives "103003". Series, type and subtype are carried over from the source
  // before it.
  for (const Case& c : {Case{vorna::VideoFromType::seriesPanel, false, "103004"},
                        Case{vorna::VideoFromType::main, true, "103003"}}) {
    SCOPED_TRACE(c.businessType);
    setSource("s1");
    initialize->videoSources.clear();
    auto out = run(manager->switchVideo(
        "f2", {.fileName = "b.mp4", .from = c.from, .isAutoPlay = c.isAutoPlay}));
    EXPECT_EQ(out->value, true);
    const vorna::MediaSource& source = manager->mediaSource();
    EXPECT_EQ(source.fid, "f2");
    EXPECT_EQ(source.fileName, "b.mp4");
    EXPECT_EQ(source.from, c.businessType);
    EXPECT_EQ(source.seriesId, "s1");
    EXPECT_EQ(source.videoFromType, c.from);
    EXPECT_EQ(source.type, "3");
    EXPECT_EQ(source.subType, "301");
    EXPECT_TRUE(source.playAuto);
    ASSERT_EQ(initialize->videoSources.size(), 1u);
    EXPECT_EQ(initialize->videoSources[0].from, c.businessType);
  }
  pump();
  auto params = sent("fact.baseParams");
  ASSERT_GE(params.size(), 2u);
  // Each of the two cases sends its own origin, so the last message belongs to the automatic one.
  EXPECT_EQ(params.back()["data"], (Json{{"b_from", "103003"}}));
}

TEST_F(VideoSwitchTest, ASecondSwitchCancelsTheFirstLoadAndPlays) {
  auto slow = std::make_shared<SlowInitializeActions>();
  vorna::InitializeActions::setInstance(slow);
  // With the created state set, both calls take the switching path; otherwise the first would have
  // to create a player.
  vorna::internal::setPlayerCreated(*manager, true);
  // Started and left waiting, since the load takes a second. The second switch has to arrive while
  // the first is still inside it.
  auto first = start(manager->switchVideo("f2", {.fileName = "b.mp4"}));
  auto second = start(manager->switchVideo("f3", {.fileName = "c.mp4"}));
  ASSERT_EQ(slow->options.size(), 2u);
  EXPECT_TRUE(slow->options[0]->isCancel);
  EXPECT_FALSE(slow->options[1]->isCancel);
  // The first flow ends at once, without an error.
  EXPECT_TRUE(first->done);
  // An overtaken switch answers false, which tells its caller that this video did not start; it is
  // not an error.
  EXPECT_EQ(first->value, false);
  EXPECT_EQ(first->error, "");
  advance(1s);
  pump();
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, true);
  EXPECT_EQ(manager->mediaSource().fid, "f3");
  // Both loads run to their end, but only the newer one may hand its address to the player.
  EXPECT_EQ(std::count(caspen->calls.begin(), caspen->calls.end(),
                       "setDataSource(http://127.0.0.1/v.mp4)"),
            1);
  EXPECT_EQ(caspen->switchedSources.at(0).fid, "f3");
}

TEST_F(VideoSwitchTest, NoPlayInformationEndsTheSwitchWithFalse) {
  // The load yields nothing and leaves no error in the store either. The switch then ends without
  // touching the loading flag, which it had set at its start.
  initialize->playInfo = std::nullopt;
  vorna::internal::setPlayerCreated(*manager, true);
  auto out = run(manager->switchVideo("f2", {}));
  EXPECT_EQ(out->value, false);
  EXPECT_THAT(caspen->calls, testing::Not(testing::Contains(testing::StartsWith("setDataSource"))));
  EXPECT_TRUE(store().state().video.isLoading);
}

TEST_F(VideoSwitchTest, TheFirstSwitchWithoutAPlayerCreatesItThenStartsTheVideo) {
  ASSERT_FALSE(manager->isPlayerCreated());
  auto out = run(manager->switchVideo("f2", {}));
  EXPECT_EQ(out->value, true);
  EXPECT_TRUE(manager->isPlayerCreated());
  // The same address goes to the factory twice: once to create the player and once to start the
  // video on it.
  EXPECT_THAT(caspen->calls, testing::IsSupersetOf({"createVideo(http://127.0.0.1/b.mp4)",
                                                    "setDataSource(http://127.0.0.1/b.mp4)"}));
  // A factory that makes no player ends the switch instead of failing.
  caspen->current = nullptr;
  caspen->createResult = nullptr;
  vorna::internal::setPlayerCreated(*manager, false);
  out = run(manager->switchVideo("f3", {}));
  EXPECT_EQ(out->value, false);
  EXPECT_EQ(out->error, "");
}

TEST_F(VideoSwitchTest, AResolutionSwitchSavesTheChoiceAndSwitchesTheSource) {
  struct Case {
    std::optional<vorna::TextMap> headers;
    std::optional<std::string> supportsFormat;
    vorna::TextMap sentHeaders;
    bool formatOption;
  };
  const vorna::TextMap defaults{{"cookie", "c=1"}, {"referer", vorna::Config::vornaUrl()}};
  // Without headers of its own a rendition gets the stored cookies and the service's address as
  // referer; given headers replace these entirely and are not merged. An empty format counts like
  // none, so only "fmp4" leads to the additional player option.
  for (const Case& c : {Case{std::nullopt, std::nullopt, defaults, false},
                        Case{vorna::TextMap{{"x", "y"}}, "fmp4", {{"x", "y"}}, true},
                        Case{std::nullopt, "", defaults, false}}) {
    SCOPED_TRACE(c.supportsFormat.value_or("none"));
    inFolder("pdir1");
    vorna::UpdatePlayDataAction play;
    play.playCookies = "c=1";
    play.defaultIdx = 0;
    store().dispatch(play);
    // Starts paused, so the playing state checked at the end has to come from the switch.
    store().dispatch(videoState(std::nullopt, std::nullopt, false));
    caspen->calls.clear();
    caspen->switchedHeaders.clear();
    auto out = run(manager->handleToggleDataSource(
        2, "http://127.0.0.1/2k.mp4",
        {.clarity = "2k", .headers = c.headers, .supportsFormat = c.supportsFormat}));
    EXPECT_EQ(out->error, "");
    // The subtitle is switched off before anything else, ahead of the new source.
    EXPECT_EQ(caspen->calls.at(0), "selectSubtitle(-1)");
    EXPECT_THAT(caspen->calls, testing::Contains("setDataSource(http://127.0.0.1/2k.mp4)"));
    EXPECT_EQ(caspen->switchedHeaders.at(0), c.sentHeaders);
    EXPECT_EQ(std::count(caspen->calls.begin(), caspen->calls.end(),
                         "setOption(rw.instance.add_stat=supports_format=fmp4&quality=2k)"),
              c.formatOption ? 1 : 0);
    // The choice is saved under the folder's key, from where the next file of that folder can take
    // it over.
    auto saved = vorna::VideoUserInheritManager::instance().getUserSelectOptions("pdir1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->resolution, "2k");
    EXPECT_EQ(store().state().video.defaultIdx, 2);
    EXPECT_TRUE(store().state().video.isPlaying);
    EXPECT_EQ(store().state().video.pdirFid, "pdir1");
  }
}

// The new rendition's address fails while the player opens it: the
// video stays paused under its error. A rendition that opens after a
// failed one starts without the old failure.
TEST_F(VideoSwitchTest, AResolutionSwitchKeepsAFailedRenditionPaused) {
  createPlayer();
  readings->firstFrame = false;
  readings->lastError = Json{{"type", "player"}, {"code", -13}};
  store().dispatch(videoState(std::nullopt, std::nullopt, true));
  // Emitted directly inside the opening, so the failure is in the store before the switch reaches
  // its closing steps. Those must not set the video playing again.
  caspen->whileOpening = [] { vorna::eventBus().emit("onError", Json::object()); };
  run(manager->handleToggleDataSource(1, "http://127.0.0.1/missing.mp4", {.clarity = "high"}));
  // The chosen rendition is kept although it failed, so the selection shows what the user picked.
  EXPECT_EQ(store().state().video.defaultIdx, 1);
  ASSERT_TRUE(store().state().video.error);
  EXPECT_EQ(store().state().video.error->code, -13);
  EXPECT_FALSE(store().state().video.isPlaying);

  caspen->whileOpening = nullptr;
  // A good address clears the error and plays without any further action, although the video was
  // left paused.
  run(manager->handleToggleDataSource(0, "http://127.0.0.1/b.mp4", {.clarity = "normal"}));
  EXPECT_FALSE(store().state().video.error);
  EXPECT_TRUE(store().state().video.isPlaying);
}

TEST_F(VideoSwitchTest, TheSeriesOrFolderListLoadsAndAnnouncesTheNextEpisode) {
  series->next = seriesVideo("s-next");
  vorna::CloudEpisodeFileInfo file;
  file.fid = "d-next";
  file.rawJson = Json{{"fid", "d-next"}, {"file_name", "d-next.mp4"}};
  folderList->next = file;
  struct Step {
    std::string seriesId;
    std::string pdirFid;
    std::vector<std::string> seen;
  };
  // The service is asked on each step, also for an unchanged list, as the loads below show. What
  // depends on a change is the begin notice, which appears only when the series or the folder is
  // another one than before. An empty series id leads to the folder list.
  for (const Step& step : {
           Step{"s1", "d1", {"refresh(begin)", "refresh(end)", "next(s-next)"}},
           Step{"s1", "d1", {"refresh(end)", "next(s-next)"}},
           Step{"s2", "d1", {"refresh(begin)", "refresh(end)", "next(s-next)"}},
           Step{"", "d1", {"refresh(begin)", "refresh(end)", "next(d-next)"}},
           Step{"", "d1", {"refresh(end)", "next(d-next)"}},
           Step{"", "d2", {"refresh(begin)", "refresh(end)", "next(d-next)"}},
       }) {
    SCOPED_TRACE(step.seriesId + "/" + step.pdirFid);
    setSource(step.seriesId);
    inFolder(step.pdirFid);
    observer.seen.clear();
    run(manager->initSeriesDataIfNeed("f1"));
    EXPECT_EQ(observer.seen, step.seen);
    // Cuts the id out of the last notice: in "next(s-next)" it starts at offset 5 and is six
    // characters long, and both ids used here have that length.
    EXPECT_EQ(manager->nextVideo() ? manager->nextVideo()->fid() : "",
              step.seen.back().substr(5, 6));
  }
  EXPECT_THAT(series->loads, ElementsAre("s1/f1", "s1/f1", "s2/f1"));
  EXPECT_THAT(folderList->loads, ElementsAre("d1/f1/a.mp4", "d1/f1/a.mp4", "d2/f1/a.mp4"));

  // Only a switch of the desktop application's own loads the lists again.
  auto source = manager->mediaSource();
  source.videoFromType = vorna::VideoFromType::seriesPanel;
  vorna::internal::setMediaSource(*manager, source);
  observer.seen.clear();
  run(manager->initSeriesDataIfNeed("f1"));
  EXPECT_THAT(observer.seen, IsEmpty());
}

TEST_F(VideoSwitchTest, ThePreparedHandlerRefreshesTheNextEpisode) {
  series->next = seriesVideo("s-next");
  vorna::CloudEpisodeFileInfo file;
  file.rawJson = Json{{"fid", "d-next"}};
  folderList->next = file;
  struct Case {
    std::string seriesId;
    bool sharePreview;
    bool seriesLoaded;
    std::vector<std::string> seen;
  };
  // A share preview has no next episode, so the old one is cleared and "none" is told. A series
  // not loaded yet says nothing and keeps the old one. A loaded series answers from its list, and
  // without a series the folder answers.
  for (const Case& c :
       {Case{"", true, false, {"next(none)"}}, Case{"s1", false, false, {}},
        Case{"s1", false, true, {"next(s-next)"}}, Case{"", false, false, {"next(d-next)"}}}) {
    SCOPED_TRACE(c.seriesId + (c.sharePreview ? " preview" : ""));
    // Puts a stale record in place, so a handler that only left things alone could not pass for
    // one that cleared or replaced it.
    vorna::internal::setNextVideo(*manager, seriesVideo("old"));
    series->seriesInfo.reset();
    if (c.seriesLoaded) run(series->initData("s1", "f1", "", 0));
    setSource(c.seriesId, c.sharePreview);
    observer.seen.clear();
    manager->onPlayerPreread(*caspen);
    pump();
    EXPECT_EQ(observer.seen, c.seen);
    if (!c.seen.empty()) {
      // Takes off the leading "next(" of five characters and the closing bracket, which leaves the
      // id or "none".
      EXPECT_EQ(manager->nextVideo() ? manager->nextVideo()->fid() : "none",
                c.seen.back().substr(5, c.seen.back().size() - 6));
    }
  }
  // Each list is asked exactly once over the four cases, so neither the preview nor the unloaded
  // series causes a request.
  EXPECT_THAT(series->asked, ElementsAre("f1"));
  EXPECT_THAT(folderList->asked, ElementsAre("f1"));
}

TEST_F(VideoSwitchTest, ACompletionPlaysTheNextEpisodeUnlessSwitchedOffPipOrCancelled) {
  createPlayer();
  // The switches are only recorded, so the current video remains and can complete again and again.
  switching->runSwitches = false;
  vorna::CloudEpisodeFileInfo file;
  file.rawJson = Json{{"fid", "f2"}, {"file_name", "b.mp4"}};
  folderList->next = file;
  clearJournal();
  emit("onComplete");
  EXPECT_FALSE(store().state().video.isPlaying);
  EXPECT_THAT(observer.seen, ElementsAre("onPlayStateChange(false)", "onComplete"));
  // The progress is reported before anything else, while the finished video is still the current
  // one.
  EXPECT_EQ(journal.entries.at(0), "reportPlayProgress");
  ASSERT_EQ(switching->switches.size(), 1u);
  EXPECT_EQ(switching->switches[0].first, "f2");
  EXPECT_EQ(switching->switches[0].second.fileName, "b.mp4");
  EXPECT_TRUE(switching->switches[0].second.isAutoPlay);
  Json result;
  for (const Json& data : sent("fact.others")) {
    if (data["arg1"] == "player_autoplay_results") result = data;
  }
  // Reads "success" although the recorded switch answers false here, so the result does not rest
  // on the switch's return value.
  EXPECT_EQ(result["data"]["result"], "success");
  EXPECT_EQ(result["data"]["c"], "player");
  EXPECT_EQ(result["data"]["d"], "autoplay_result");

  // The alert's cancel skips one completion only.
  manager->skipNextAutoPlay();
  emit("onComplete");
  EXPECT_EQ(switching->switches.size(), 1u);
  // The completion that was skipped has used up the mark, so the next one switches again.
  EXPECT_FALSE(manager->cancelNextAutoPlay());
  emit("onComplete");
  EXPECT_EQ(switching->switches.size(), 2u);

  // Picture-in-picture, the setting off or no next episode: no switch; a
  // cancel stays for a completion that could have switched.
  manager->skipNextAutoPlay();
  store().dispatch(
      vorna::internal::WindowStateUpdateAction({.windowStyle = vorna::WindowStyle::pip}));
  emit("onComplete");
  store().dispatch(
      vorna::internal::WindowStateUpdateAction({.windowStyle = vorna::WindowStyle::normal}));
  setting()->autoPlayNextSeries = false;
  emit("onComplete");
  // Neither of the two completions could have switched, so neither may use up the cancel.
  EXPECT_TRUE(manager->cancelNextAutoPlay());
  setting()->autoPlayNextSeries = true;
  // Cleared by hand, so the cases that follow are held back by the missing next episode and not by
  // the cancel.
  vorna::internal::setCancelNextAutoPlay(*manager, false);
  folderList->next.reset();
  emit("onComplete");
  EXPECT_EQ(switching->switches.size(), 2u);
  // A record without a file id names no next episode.
  folderList->next = vorna::CloudEpisodeFileInfo{};
  folderList->next->rawJson = nullptr;
  emit("onComplete");
  EXPECT_EQ(switching->switches.size(), 2u);
  const std::vector<std::string> stats = sentStats();
  // One result for each of the two switches that were started; the completions that did not switch
  // send none.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), "player_autoplay_results"), 2);
}

}  // namespace
