// The window service and the close button's service against a recording
// window manager, on the manual clock; broadcasts and statistics are seen at
// the fake desktop application.
#include "vorna_video_paly/utils/window_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge_test_base.h"
#include "recording_bridge_services.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "recording_ui_state.h"
#include "recording_window_manager.h"
#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/utils/app_service.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using vorna::Json;

// Writes one line for a resize, made of its name, "pip" if that applies and the width: "speed
// 1200" or "speed pip 448". The height is left out.
class Observer final : public vorna::WindowEventObserver {
 public:
  explicit Observer(std::vector<std::string>* log, std::string name,
                    std::function<void()> onCall = {})
      : m_log(log), m_name(std::move(name)), m_onCall(std::move(onCall)) {}
  void onWindowResized(bool isPip, vorna::Size size) override {
    m_log->push_back(m_name + (isPip ? " pip " : " ") + std::to_string(int(size.width)));
    // Runs after the line is written, so an observer that removes itself here has still logged the
    // call in which it did so.
    if (m_onCall) m_onCall();
  }

 private:
  // Not owned: the test's log has to outlive the observer.
  std::vector<std::string>* m_log;
  std::string m_name;
  std::function<void()> m_onCall;
};

// Replaces what the service talks to with recording doubles. No service exists until start(), so a
// test can first choose arguments, platform or the doubles' answers. The doubles do not act like a
// desktop: a test sends window events itself where it needs them.
class WindowServiceTest : public app_test::BridgeTestBase {
 protected:
  WindowServiceTest() { vorna::Args::setInstance(nullptr); }
  ~WindowServiceTest() override {
    vorna::WindowService::setInstance(nullptr);
    vorna::AppService::setInstance(nullptr);
    vorna::Args::setInstance(nullptr);
  }

  // Parses before the service is made, so that it can rely on the arguments from its first step.
  // Calling it again replaces the installed service, and the reference from the earlier call
  // should no longer be used.
  vorna::WindowService& start(const std::vector<std::string>& arguments = {"action=video"}) {
    vorna::args().parse(arguments);
    m_service = std::make_shared<vorna::WindowService>();
    vorna::WindowService::setInstance(m_service);
    return *m_service;
  }
  // Runs a task to its end on the manual clock and rethrows its failure.
  void run(QCoro::Task<> task) {
    auto outcome = std::make_shared<app_test::Outcome>();
    tulo::spawn(app_test::record(std::move(task), outcome));
    app_test::FakeDesktopHost::spin();
    // Advancing by zero runs what is already due without moving the time. A task that waits for a
    // real delay is therefore not done here and fails the check below.
    m_clock.advance(0ms);
    ASSERT_TRUE(outcome->done);
    // Just the text of the failure is kept, so whatever the task threw comes out as a
    // runtime_error.
    if (outcome->error) throw std::runtime_error(*outcome->error);
  }
  // Lists what has arrived since host.received was last cleared, so a test that does not clear it
  // also sees the broadcast from initialize().
  std::vector<std::string> broadcasts() {
    app_test::FakeDesktopHost::spin();
    std::vector<std::string> names;
    for (const auto& message : host.messagesOf("base_broadcast")) names.push_back(message.event());
    return names;
  }
  std::vector<app_test::FakeDesktopHost::Message> requests(const std::string& event) {
    app_test::FakeDesktopHost::spin();
    std::vector<app_test::FakeDesktopHost::Message> found;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == event) found.push_back(message);
    }
    return found;
  }
  // The window manager's calls alone. The journal, by contrast, puts the calls of several doubles
  // in one common order.
  std::vector<std::string>& wmCalls() { return m_manager->calls; }

  // Stands before the doubles that keep its address, so it is destroyed after them.
  app_test::Journal journal;
  app_test::WindowManagerScope m_manager{&journal};
  app_test::ScreenRetrieverScope m_screens;
  app_test::CaspenControllerScope m_caspen{&journal};
  app_test::StoreScope m_store;
  app_test::StoreThunksScope m_thunks{&journal};
  app_test::UiStateScope m_uiState{&journal};
  app_test::SornReportScope m_funnel;
  app_test::VideoManagerScope m_videoManager;
  app_test::PerformanceRecorderScope m_performance;
  std::shared_ptr<vorna::WindowService> m_service;
};

TEST_F(WindowServiceTest, InitializeShowsTheWindowAtItsLaunchSize) {
  auto& service =
      start({"action=video", "width=800", "height=450", "screenW=1920", "screenH=1080"});
  run(service.initialize());
  EXPECT_EQ(service.windowSize, (vorna::Size{800, 450}));
  EXPECT_EQ(service.screenSize, (vorna::Size{1920, 1080}));
  // Preventing the close comes last, after the window is up. The minimum is 640x360 although the
  // window opens at 800x450, since the launch size does not set the limit for video.
  EXPECT_THAT(wmCalls(),
              ElementsAre("ensureInitialized",
                          "waitUntilReadyToShow(800x450 center=true transparent=true "
                          "skipTaskbar=false titleBarHidden=true)",
                          "setMinimumSize(640x360)", "show", "focus", "setPreventClose(true)"));
  EXPECT_TRUE(m_manager->listening());
  EXPECT_THAT(broadcasts(), ElementsAre("ON_TULO_WINDOW_VIDEO_SHOW"));
}

TEST_F(WindowServiceTest, LaunchSizesAndBroadcastNamesByMode) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> readySteps;
    const char* show;
    vorna::Size screen;
  };
  // An audio window takes its launch size as its minimum. The simple one has no size given and
  // uses 1200x678; it is made transparent, shadowless and lowest before it is shown, and is hidden
  // again at the end. In the last case "wide" is not a number and no action is given: the minimum
  // is then 640x360 and the broadcast is the audio one.
  const Case cases[] = {
      {{"action=audio", "width=360", "height=640"},
       {"setMinimumSize(360x640)", "show", "focus"},
       "ON_TULO_WINDOW_AUDIO_SHOW",
       {1920, 1080}},
      {{"action=audio", "audioMode=simple"},
       {"setMinimumSize(1200x678)", "setSkipTaskbar(true)", "setHasShadow(false)", "setOpacity(0)",
        "setAlwaysOnBottom(true)", "show", "focus", "hide"},
       "ON_TULO_WINDOW_AUDIO_SHOW",
       {1920, 1080}},
      {{"width=wide", "screenW=1280", "screenH=720"},
       {"setMinimumSize(640x360)", "show", "focus"},
       "ON_TULO_WINDOW_AUDIO_SHOW",
       {1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    // Forgets the arguments of the case before, so that a width or mode given there does not carry
    // over.
    vorna::Args::setInstance(nullptr);
    wmCalls().clear();
    host.received.clear();
    auto& service = start(c.arguments);
    run(service.initialize());
    EXPECT_EQ(service.screenSize, c.screen);
    ASSERT_GE(wmCalls().size(), 3u);
    // Cuts off the two opening calls and the closing setPreventClose. The first case makes six
    // calls, which leaves the three listed. The size check above keeps the two iterators from
    // crossing.
    std::vector<std::string> ready(wmCalls().begin() + 2, wmCalls().end() - 1);
    EXPECT_EQ(ready, c.readySteps);
    EXPECT_EQ(wmCalls().back(), "setPreventClose(true)");
    EXPECT_THAT(broadcasts(), ElementsAre(c.show));
  }
  // Looks at the last case's options, as the double keeps the latest ones.
  EXPECT_TRUE(m_manager->readyOptions->skipTaskbar == false);
}

TEST_F(WindowServiceTest, SimpleAudioWindowHasNoTaskbarEntryFromTheStart) {
  auto& service = start({"action=audio", "audioMode=simple"});
  run(service.initialize());
  // The entry is already left out in the options for making the window ready; the later
  // setSkipTaskbar(true) alone would come after that step.
  ASSERT_TRUE(m_manager->readyOptions);
  EXPECT_TRUE(m_manager->readyOptions->skipTaskbar);
}

TEST_F(WindowServiceTest, MacOSKeepsItsTitleBarAndOtherSystemsOnlyBroadcast) {
  {
    // The override ends with this block, so the Android part below does not build on it.
    tulo::ScopedPlatformOverride mac(tulo::Platform::MacOS);
    auto& service = start();
    run(service.initialize());
    EXPECT_FALSE(m_manager->readyOptions->titleBarHidden);
  }
  wmCalls().clear();
  host.received.clear();
  tulo::ScopedPlatformOverride android(tulo::Platform::Android);
  auto& service = start();
  run(service.initialize());
  // No minimum size, show or focus on this platform. The wildcard stands for exactly one call
  // whose text is not checked here.
  EXPECT_THAT(wmCalls(), ElementsAre("ensureInitialized", testing::_, "setPreventClose(true)"));
  EXPECT_THAT(broadcasts(), ElementsAre("ON_TULO_WINDOW_VIDEO_SHOW"));
}

TEST_F(WindowServiceTest, HostCloseHidesFirstThenClosesForGood) {
  auto& service = start();
  run(service.initialize());
  m_caspen->prepared = true;
  m_caspen->playing = true;
  // Lets the recorded clean-up step go on to close the window, which is what brings the close
  // event into this test.
  m_thunks->closesWindow = true;
  // Drops the steps of initialize(), so the list below starts with the close itself.
  journal.entries.clear();
  host.received.clear();

  // The close runs in two halves. The first hides the window, stops the player and asks for the
  // close, which prevent-close turns into an event. The handler of that event tidies up, switches
  // prevent-close off and closes again, this time for good. Hiding comes before the slower steps,
  // so the user sees the window go at once.
  run(service.manualClose());
  // The video is paused once; the close event finds it paused.
  EXPECT_THAT(journal.entries,
              ElementsAre("handleBeforeClose", "hide", "setSkipTaskbar(true)",
                          "setHasShadow(false)", "setOpacity(0)", "pause", "destroy",
                          "setAlwaysOnBottom(true)", "cleanCacheAndClose", "close",
                          // the close event
                          "isPreventClose", "destroy", "UiState.onWindowClose", "hide",
                          "setSkipTaskbar(true)", "setPreventClose(false)", "close"));
  EXPECT_THAT(broadcasts(), ElementsAre("ON_TULO_WINDOW_VIDEO_CLOSE"));
  EXPECT_THAT(m_funnel->actions, ElementsAre("close_window"));
  EXPECT_FALSE(m_manager->preventClose);

  // Without prevent-close the close event does nothing.
  journal.entries.clear();
  m_manager->sendEvent("close");
  m_clock.advance(0ms);
  EXPECT_THAT(journal.entries, ElementsAre("isPreventClose"));
  // Still the one broadcast of the manual close; the extra event added none.
  EXPECT_EQ(broadcasts().size(), 1u);
}

// The close stops the player whatever its state (its destruction reports the
// video's stop to the host): only a prepared one that plays is paused first.
TEST_F(WindowServiceTest, TheCloseDestroysThePlayerInEveryStateAndPausesOnlyAPlayingOne) {
  struct Case {
    const char* name;
    bool prepared, playing;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"playing", true, true, {"pause", "destroy"}},
      {"paused", true, false, {"destroy"}},
      {"not prepared: failed or still loading", false, false, {"destroy"}},
  };
  auto& service = start();
  run(service.initialize());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_caspen->prepared = c.prepared;
    m_caspen->playing = c.playing;
    // The run before switched prevent-close off, and a close event does nothing in that state, so
    // it has to be on again for the next case.
    m_manager->preventClose = true;
    journal.entries.clear();
    run(service.onWindowClose());
    std::vector<std::string> steps;
    // Keeps just the two player steps, so that changes to the window steps do not affect this
    // test.
    for (const std::string& entry : journal.entries) {
      if (entry == "pause" || entry == "destroy") steps.push_back(entry);
    }
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(WindowServiceTest, BuiltInCloseStepsCloseTheNotePanelAndTheWindow) {
  // Without the recording thunks the built-in ones run, and their effect is seen in the counts of
  // m_uiState.
  vorna::StoreThunks::setInstance(nullptr);
  auto& service = start();
  run(service.initialize());
  run(service.manualClose());
  EXPECT_EQ(m_uiState.notePanelCloses, 1);
  EXPECT_EQ(m_uiState.windowCloses, 1);
  // The show broadcast is from initialize(), as the host's messages are not cleared in this test.
  EXPECT_THAT(broadcasts(), ElementsAre("ON_TULO_WINDOW_VIDEO_SHOW", "ON_TULO_WINDOW_VIDEO_CLOSE"));
}

TEST_F(WindowServiceTest, TwoPressesWithinOneCloseGiveOneCloseAndOneRecord) {
  start();
  // Takes the place of the service that start() installed. Its close lasts as long as closeWait,
  // which opens a gap for the second press.
  app_test::FakeWindowServiceScope window;
  window->closeWait = 30ms;
  m_store.store();
  vorna::store();
  m_store.store()->appState.video.fid = "f9";
  m_store.store()->appState.video.fileName = "movie.mp4";
  auto first = std::make_shared<app_test::Outcome>();
  auto second = std::make_shared<app_test::Outcome>();
  tulo::spawn(app_test::record(vorna::app().closeVideo(), first));
  m_clock.advance(10ms);
  tulo::spawn(app_test::record(vorna::app().closeVideo(), second));
  // The second press ends at once, without waiting for the close in progress and without starting
  // another.
  EXPECT_TRUE(second->done);
  m_clock.advance(20ms);
  EXPECT_TRUE(first->done);
  EXPECT_EQ(window->closesFinished, 1);
  auto records = m_performance->customEvents();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "关闭窗口成功");
  EXPECT_EQ(records[0].category, 103);
  // Milliseconds from the first press to the end of the close: 10 before the second press and 20
  // after it.
  EXPECT_EQ(records[0].value, 30.0);
  EXPECT_EQ(records[0].dimension1, "f9");
  EXPECT_EQ(records[0].dimension2, "movie.mp4");
  // The flag is what turns the second press away, so it has to be down again once the close is
  // over.
  EXPECT_FALSE(vorna::app().isClosing);
}

// A window service whose close fails.
class FailingClose final : public vorna::WindowService {
 public:
  QCoro::Task<> manualClose() override {
    throw std::runtime_error("hide failed");
    // Not reached, but it makes the function a coroutine: the exception is then kept in the task
    // and comes out where it is awaited, not at the call.
    co_return;
  }
};

TEST_F(WindowServiceTest, AFailedCloseSendsNoRecordAndAllowsTheNextPress) {
  app_test::Installed<FailingClose, &vorna::WindowService::setInstance> window;
  auto outcome = std::make_shared<app_test::Outcome>();
  tulo::spawn(app_test::record(vorna::app().closeAudio(), outcome));
  // The clock is not advanced, because the failure comes before anything waits.
  EXPECT_EQ(outcome->error, "hide failed");
  EXPECT_TRUE(m_performance->customEvents().empty());
  // The flag has to fall on failure too, or later presses would be taken for repeats and ignored.
  EXPECT_FALSE(vorna::app().isClosing);
}

TEST_F(WindowServiceTest, FocusBringsBackACancelledPin) {
  auto& service = start();
  run(service.initialize());
  host.received.clear();
  wmCalls().clear();
  m_manager->sendEvent("focus");
  m_clock.advance(0ms);
  // With no cancelled pin, gaining the focus is broadcast but leaves the window alone.
  EXPECT_THAT(wmCalls(), ElementsAre());
  service.isPinCancelled = true;
  m_manager->sendEvent("focus");
  m_clock.advance(0ms);
  // The pin is restored once: the cancelled mark is cleared, so a further focus would not pin
  // again.
  EXPECT_THAT(wmCalls(), ElementsAre("setAlwaysOnTop(true)"));
  EXPECT_TRUE(service.isPinned);
  EXPECT_FALSE(service.isPinCancelled);
  m_manager->sendEvent("blur");
  m_clock.advance(0ms);
  EXPECT_THAT(broadcasts(),
              ElementsAre("ON_TULO_WINDOW_FOCUS", "ON_TULO_WINDOW_FOCUS", "ON_TULO_WINDOW_BLUR"));

  // The time counts from the latest change, here the blur: at 499 ms it is still recent, at 500 ms
  // it is not.
  m_clock.advance(499ms);
  EXPECT_TRUE(service.isJustChangeFocus());
  m_clock.advance(1ms);
  EXPECT_FALSE(service.isJustChangeFocus());
}

TEST_F(WindowServiceTest, ToggleFullScreenUnpinsDuringTheSwitch) {
  auto& service = start();
  std::vector<std::string> log;
  Observer observer(&log, "speed");
  service.addObserver(&observer);
  m_manager->alwaysOnTop = true;
  run(service.toggleFullScreen());
  // A window on top is unpinned before the switch and pinned again after it. The question about
  // full screen decides the direction, and getSize supplies the width that the observers are told.
  EXPECT_THAT(wmCalls(), ElementsAre("isAlwaysOnTop", "setAlwaysOnTop(false)", "isFullScreen",
                                     "setFullScreen(true)", "getSize", "setAlwaysOnTop(true)"));
  run(service.toggleFullScreen());
  auto modes = requests("fact.baseParams");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].data().at("data").at("v_mode"), "fullscreeen");
  EXPECT_EQ(modes[1].data().at("data").at("v_mode"), "page");
  EXPECT_EQ(requests("player.onEnterFullScreen").size(), 1u);
  EXPECT_EQ(requests("player.onExitFullScreen").size(), 1u);
  auto actions = m_store.store()->actionsOf<vorna::UpdateFullScreenAction>();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].isFullScreen, true);
  EXPECT_EQ(actions[1].isFullScreen, false);
  // Both lines have the same width because the recording manager gives a size of its own that does
  // not change with full screen.
  EXPECT_THAT(log, ElementsAre("speed 1200", "speed 1200"));
  // The service holds a plain pointer and outlives this local, so the observer has to be taken out
  // before it is destroyed.
  service.removeObserver(&observer);
}

TEST_F(WindowServiceTest, AFailingStepStopsItsSequence) {
  auto& service = start();
  m_manager->alwaysOnTop = true;
  m_manager->failing = {"setFullScreen"};
  EXPECT_THROW(run(service.toggleFullScreen()), std::runtime_error);
  // The window had been unpinned before the failing call and the later pin is not reached, so it
  // stays unpinned; the steps already done are not undone.
  EXPECT_FALSE(m_manager->alwaysOnTop);
  EXPECT_EQ(wmCalls().back(), "setFullScreen(true)");
}

TEST_F(WindowServiceTest, MaximiseReportsWhoAskedForIt) {
  auto& service = start();
  run(service.initialize());
  // Marks the next maximise event as asked for by the program, which is reported with the trigger
  // "click". The unmaximise event that follows has no such request before it and counts as "drag".
  run(service.maximize(true));
  m_manager->sendEvent("maximize");
  m_clock.advance(0ms);
  m_manager->sendEvent("unmaximize");
  m_clock.advance(0ms);
  // In full screen a maximise event is ignored: the third event adds neither a click record nor a
  // store update, so both stay at two.
  m_manager->fullScreen = true;
  m_manager->sendEvent("maximize");
  m_clock.advance(0ms);
  auto clicks = requests("fact.click");
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].data().at("arg1"), "maximize");
  EXPECT_EQ(clicks[0].data().at("data").dump(),
            R"({"c":"function","d":"maximize","action":"max","trigger":"click"})");
  EXPECT_EQ(clicks[1].data().at("data").at("action"), "restore");
  EXPECT_EQ(clicks[1].data().at("data").at("trigger"), "drag");
  EXPECT_EQ(requests("player.onWindowMaximize").size(), 1u);
  EXPECT_EQ(requests("player.onWindowUnmaximize").size(), 1u);
  EXPECT_THAT(m_thunks->windowUpdates, ElementsAre(vorna::WindowStateUpdate{.isMaximize = true},
                                                   vorna::WindowStateUpdate{.isMaximize = false}));
}

TEST_F(WindowServiceTest, PictureInPictureComesBackWhereItWas) {
  auto& service = start();
  run(service.initialize());
  wmCalls().clear();
  run(service.enterPip());
  // With no earlier place known, the window gets its default size in the bottom right corner. The
  // limits change first, because 448x252 is below the normal minimum of 640x360 and would not be
  // allowed under it.
  EXPECT_THAT(wmCalls(),
              ElementsAre("isFullScreen", "setMinimumSize(256x120)", "setMaximumSize(880x495)",
                          "setSize(448x252)", "setAlignment(bottomRight animate=true)",
                          "setAlwaysOnTop(true)"));
  // The user moves and resizes it.
  m_manager->bounds = {100, 200, 600, 338};
  m_manager->sendEvent("resize");
  m_manager->sendEvent("move");
  m_clock.advance(0ms);
  EXPECT_EQ(service.lastPipX, 100);
  EXPECT_EQ(service.lastPipHeight, 338);

  wmCalls().clear();
  run(service.exitPip());
  // Again the limits come before the size: 1200x678 would not fit under the pip maximum of
  // 880x495.
  EXPECT_THAT(wmCalls(),
              ElementsAre("setAlwaysOnTop(false)", "setMinimumSize(640x360)",
                          "setMaximumSize(4096x2160)", "setSize(1200x678)", "center", "getSize"));
  // Outside pip a move must not overwrite the remembered place, or the next entry would use the
  // normal window's position.
  m_manager->sendEvent("move");  // no longer recorded
  m_clock.advance(0ms);
  EXPECT_EQ(service.lastPipX, 100);

  wmCalls().clear();
  m_manager->fullScreen = true;
  run(service.enterPip());
  // Full screen is left first. The remembered 600x338 at 100,200 then takes the place of the
  // default size and the corner alignment.
  EXPECT_THAT(wmCalls(),
              ElementsAre("isFullScreen", "setFullScreen(false)", "setMinimumSize(256x120)",
                          "setMaximumSize(880x495)", "setBounds(100,200 600x338 animate=true)",
                          "setAlwaysOnTop(true)"));
}

TEST_F(WindowServiceTest, ObserversRemovingThemselvesDoNotDisturbTheOthers) {
  auto& service = start();
  run(service.initialize());
  std::vector<std::string> log;
  // The callback is built before its observer has an address, so it goes through this pointer,
  // which is filled in right afterwards.
  Observer* selfPtr = nullptr;
  Observer second(&log, "second");
  Observer first(&log, "first", [&] { service.removeObserver(selfPtr); });
  selfPtr = &first;
  service.addObserver(&first);
  service.addObserver(&second);
  m_manager->sendEvent("resize");
  m_clock.advance(0ms);
  m_manager->sendEvent("resize");
  m_clock.advance(0ms);
  // In the first round "first" takes itself out during the loop and "second" is still called. The
  // second round reaches "second" alone.
  EXPECT_THAT(log, ElementsAre("first 1200", "second 1200", "second 1200"));
}

TEST_F(WindowServiceTest, SizesFollowTheWindowStyle) {
  auto& service = start();
  m_store.store();
  vorna::store();
  // A reference into the store's state, so the style set further down is seen by the service
  // without a dispatch.
  auto& window = m_store.store()->appState.window;
  window.windowStyle = vorna::WindowStyle::panel;
  run(service.adaptMinSize());
  run(service.setSize(1360, 700));
  EXPECT_EQ(service.windowSize, (vorna::Size{1360, 700}));
  m_manager->fullScreen = true;
  run(service.adaptMinSize());
  // The panel style raises the minimum to 1200x678. The second adaptMinSize() runs in full screen
  // and stops after asking for it, so no further minimum is set.
  EXPECT_THAT(wmCalls(), ElementsAre("isFullScreen", "setMinimumSize(1200x678)",
                                     "setSize(1360x700)", "getSize", "isFullScreen"));
  window.windowStyle = vorna::WindowStyle::pip;
  // The limits are looked up from the style at the time of the call; nothing has to be applied to
  // the window first.
  EXPECT_EQ(service.curSizeConfig().maxSize, (vorna::Size{880, 495}));
}

}  // namespace
