/*
 * Runs appMain and appEntry against recording fakes on a manual clock, and checks the order of the
 * start-up steps and where an error of a given step ends up. The fakes write into one journal, so
 * a test can compare a whole start-up as a list of texts. Start-up returns while some of its work
 * still waits; a test then advances the clock to let coroutines and timers go on. A second fixture
 * puts the built-in root-view factory back, so that choosing and building a screen runs inside the
 * error guard.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QWidget>
#include <stdexcept>

#include "app/app_main.h"
#include "fake_desktop_host.h"
#include "installed.h"
#include "recording_performance.h"
#include "recording_startup.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/platform.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

using ArgsScope = app_test::Installed<vorna::Args, &vorna::Args::setInstance>;
using DesktopChannelScope =
    app_test::Installed<vorna::DesktopChannel, &vorna::DesktopChannel::setInstance>;

// Every service start-up calls is a recording fake writing into one journal;
// the launch arguments, the desktop channel and the environment start fresh;
// time is a manual clock.
class StartupTest : public testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: m_clock comes before
  // the scope that installs it, and journal before the fakes that keep its address. Moving journal
  // below them would hand out the address of an object not yet built.
  StartupTest()
      : m_clockScope(m_clock),
        performance(&journal),
        videoManager(&journal),
        windowService(&journal),
        sornReport(&journal),
        rootViews(&journal),
        store(&journal),
        uploaders(&journal) {
    vorna::Config::resetForTesting();
  }
  // This body runs before the members are destroyed, so the root view goes while the fakes and the
  // clock are still installed.
  ~StartupTest() override {
    vorna::resetRootViewForTesting();
    vorna::Config::resetForTesting();
  }

  std::vector<perfwatch::ExceptionEvent> exceptions() const {
    return performance->exceptionEvents();
  }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope;
  app_test::Journal journal;
  ArgsScope argsScope;
  DesktopChannelScope channelScope;
  app_test::PerformanceRecorderScope performance;
  app_test::VideoManagerScope videoManager;
  app_test::WindowServiceScope windowService;
  app_test::SornReportScope sornReport;
  app_test::RootViewFactoryScope rootViews;
  app_test::StoreScope store;
  app_test::TrelkUploaderScope uploaders;
};

TEST_F(StartupTest, RunsTheStepsInOrderAndTheWindowServiceResumesAfterTheRootView) {
  // Launch runs before the arguments take effect: with env=daily passed, this hook still sees the
  // prod address and no media source. The window service hook below starts later and sees daily
  // and f1.
  videoManager->onLaunch = [this] {
    journal.record("launch sees env " + vorna::Config::apiHost() +
                   (vorna::desktopChannel().mediaSource() ? " with source" : " without source"));
  };
  windowService->wait = 10ms;
  windowService->onStart = [this] {
    const auto& source = vorna::desktopChannel().mediaSource();
    journal.record("initialize sees env " + vorna::Config::apiHost() + " and source " +
                   (source ? source->fid.value_or("none") : "unset"));
  };
  // Both addresses are read through setEnv first and the environment is then reset, so that
  // start-up begins from the default, which the expected launch entry shows to be prod.
  vorna::Config::setEnv("prod");
  const std::string prodApi = vorna::Config::apiHost();
  vorna::Config::setEnv("daily");
  const std::string dailyApi = vorna::Config::apiHost();
  vorna::Config::resetForTesting();

  vorna::appMain(
      {"--env=daily", "uid=u1", "appVersion=9.1", "tuloVersion=1.2.3.4-202501010000", "fid=f1"});

  // The list must match exactly. The "resumed" entry is absent because the window service still
  // waits for its 10 ms, which shows that start-up doesn't await it. The version text appears
  // twice: it reaches the uploader from args() and by way of the desktop channel.
  EXPECT_THAT(journal.entries,
              ElementsAre("VideoManager.launch", "launch sees env " + prodApi + " without source",
                          "WindowService.initialize started",
                          "initialize sees env " + dailyApi + " and source f1",
                          "TrelkUploader(1.2.3.4-202501010000, 1.2.3.4-202501010000, 9.1, u1)",
                          "Performance.init(500)", "store created", "root view created",
                          "window_exhibit", "root view shown"));
  ASSERT_EQ(rootViews->stores.size(), 1u);
  EXPECT_EQ(rootViews->stores[0], store.store());
  // Start-up sets only the interaction window, so enabled stays unset and the monitor's own
  // default applies.
  EXPECT_EQ(performance->configs.at(0).enabled, std::nullopt);

  m_clock.advance(10ms);
  EXPECT_EQ(journal.entries.back(), "WindowService.initialize resumed");
  EXPECT_TRUE(exceptions().empty());
}

// With no arguments at all, both versions fall back to the same default and the app version to
// "unknown"; uid has no fallback and stays empty.
TEST_F(StartupTest, UploaderGetsTheDefaultsOfMissingVersions) {
  vorna::appMain({});
  ASSERT_EQ(uploaders.created.size(), 1u);
  const auto& created = uploaders.created[0];
  EXPECT_EQ(created.tuloVersion, vorna::launch_keys::kDefaultTuloVersion);
  EXPECT_EQ(created.engineTuloVersion, vorna::launch_keys::kDefaultTuloVersion);
  EXPECT_EQ(created.appVersion, "unknown");
  EXPECT_EQ(created.uid, std::nullopt);
}

// Only mirod and audioMode are passed, so the other expected values are defaults, such as "0" for
// the position. A media source exists even though no fid was given.
TEST_F(StartupTest, DesktopChannelReadsItsPropertiesFromTheLaunchArguments) {
  vorna::appMain({"mirod=d1", "audioMode=simple"});
  const vorna::DesktopChannel& channel = vorna::desktopChannel();
  EXPECT_EQ(channel.pr(), "PexaBrowser");
  EXPECT_EQ(channel.fr(), "pc");
  EXPECT_EQ(channel.mirod(), "d1");
  EXPECT_EQ(channel.audioMode(), "simple");
  EXPECT_EQ(channel.uid(), std::nullopt);
  EXPECT_TRUE(channel.isVideo());
  ASSERT_TRUE(channel.mediaSource());
  EXPECT_EQ(channel.mediaSource()->audioMode, "simple");
  EXPECT_EQ(channel.mediaSource()->position, "0");
}

TEST_F(StartupTest, VersionRuleOfTheDefaultEngineVersion) {
  // Four dot-separated numbers, a hyphen and a twelve-digit build stamp.
  EXPECT_THAT(std::string(vorna::launch_keys::kDefaultTuloVersion),
              testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+-[0-9]{12}"));
}

// The launches value serves as the expected count of both desktop steps and, compared with 1, as
// whether a media source is expected. The root view is built once on every platform listed.
TEST_F(StartupTest, OnlyWindowsLinuxAndMacOSRunTheLaunchStepAndTheWindowService) {
  struct Case {
    tulo::Platform platform;
    int launches;
  };
  for (const auto& c : {Case{tulo::Platform::Windows, 1}, Case{tulo::Platform::MacOS, 1},
                        Case{tulo::Platform::Linux, 1}, Case{tulo::Platform::Android, 0},
                        Case{tulo::Platform::IOS, 0}, Case{tulo::Platform::Fuchsia, 0}}) {
    SCOPED_TRACE(std::string(tulo::platformName(c.platform)));
    tulo::ScopedPlatformOverride platform(c.platform);
    // A fresh channel for each case: otherwise the Android case would still find the media source
    // set in the Linux case before it.
    vorna::DesktopChannel::setInstance(nullptr);
    videoManager->launchCount = 0;
    windowService->started = 0;
    rootViews->builds = 0;
    vorna::appMain({"fid=f1"});
    EXPECT_EQ(videoManager->launchCount, c.launches);
    EXPECT_EQ(windowService->started, c.launches);
    EXPECT_EQ(vorna::desktopChannel().mediaSource().has_value(), c.launches == 1);
    EXPECT_EQ(rootViews->builds, 1);
  }
}

// With the built-in root view: the screen it builds, and the errors of that
// build.
class StartupScreenTest : public StartupTest {
 protected:
  // The base constructor has already installed the recording factory, so the member built here
  // replaces it. The member holds nothing; it exists to run this step before the screen factory is
  // installed.
  StartupScreenTest() : rootViewsBuiltIn(nullptr), screens(&journal) {}

  // The built-in root-view factory in place of the recording one.
  struct BuiltInRootViews {
    explicit BuiltInRootViews(std::nullptr_t) { vorna::RootViewFactory::setInstance(nullptr); }
  } rootViewsBuiltIn;
  app_test::ScreenFactoryScope screens;
};

// The action is compared with regard to case: "audio" gives the audio player, while "Audio" falls
// back to the video screen, as a missing action does.
TEST_F(StartupScreenTest, ChoosesTheScreenByAction) {
  struct Case {
    std::vector<std::string> arguments;
    const char* screen;
  };
  for (const auto& c : {Case{{}, "Video"}, Case{{"action=video"}, "Video"},
                        Case{{"action=audio"}, "AudioPlayer"}, Case{{"action=Audio"}, "Video"}}) {
    SCOPED_TRACE(c.screen);
    vorna::Args::setInstance(nullptr);
    screens->built.clear();
    vorna::appMain(c.arguments);
    EXPECT_THAT(screens->built, ElementsAre(c.screen));
  }
}

// The text is taken by value because the coroutine uses it after its wait, when the caller's
// temporary is already gone.
QCoro::Task<> failAfter(std::chrono::milliseconds wait, std::string text) {
  co_await tulo::delay(wait);
  throw std::logic_error(text);
}

// The first failure ends the build, but the coroutine and the timer were started inside the guard,
// so their later errors are reported through it even after appMain has returned.
TEST_F(StartupScreenTest, ErrorsInsideTheGuardBecomeOneEventEach) {
  // Declared outside the hook, so that the timer outlasts the exception that ends the hook.
  tulo::Timer timer;
  screens->failure = [&timer] {
    tulo::spawn(failAfter(5ms, "later in a coroutine"));
    timer = tulo::Timer::singleShot(8ms, [] { throw std::out_of_range("in a timer"); });
    throw std::runtime_error("first build failed");
  };

  vorna::appMain({});

  // Checks presence only, not order: the exhibit report was made although the build of the screen
  // failed.
  EXPECT_THAT(journal.entries, testing::IsSupersetOf({"window_exhibit", "screen Video"}));
  EXPECT_THAT(exceptions(), ElementsAre(perfwatch::ExceptionEvent{
                                "first build failed", "std::runtime_error", "Tulo_Error"}));
  // At 5 ms only the coroutine is due. The 3 ms added below reach the timer's 8 ms, so the count
  // goes from 1 to 2 to 3.
  m_clock.advance(5ms);
  EXPECT_EQ(exceptions().size(), 2u);
  EXPECT_EQ(exceptions().back(),
            (perfwatch::ExceptionEvent{"later in a coroutine", "std::logic_error", "Tulo_Error"}));
  m_clock.advance(3ms);
  ASSERT_EQ(exceptions().size(), 3u);
  EXPECT_EQ(exceptions().back().stack, "std::out_of_range");
  EXPECT_EQ(performance->events.size(), 3u);
}

// The launch step runs before the guard exists, so its exception leaves appMain and is caught in
// appEntry, which prints it. Nothing after that step runs, hence no root view.
TEST_F(StartupTest, ErrorsBeforeTheGuardStayOutOfTheEventsAndTheEntryPoint) {
  videoManager->onLaunch = [] { throw std::runtime_error("launch failed"); };
  const char* argv[] = {"fid=f1"};
  testing::internal::CaptureStderr();
  vorna::appEntry(1, argv);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_THAT(written, testing::HasSubstr("launch failed"));
  EXPECT_TRUE(performance->events.empty());
  EXPECT_EQ(rootViews->builds, 0);
}

// The exception ends the spawned task, not appMain: its text goes to standard error, and start-up
// goes on to build the root view.
TEST_F(StartupTest, WindowServiceFailuresAreNotEvents) {
  windowService->onStart = [] { throw std::runtime_error("no window manager"); };
  testing::internal::CaptureStderr();
  vorna::appMain({});
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_THAT(written, testing::HasSubstr("no window manager"));
  EXPECT_TRUE(performance->events.empty());
  EXPECT_EQ(rootViews->builds, 1);
}

TEST_F(StartupTest, AHostMessageRightAfterStartUpIsHandled) {
  tulo::MessageHub hub;
  // Gives start-up a messenger; without one appMain doesn't create the bridge.
  tulo::ui::ScopedBinding binding(tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr});
  // Drops a bridge left from earlier, so that start-up creates one on this test's hub.
  vorna::Bridge::setInstance(nullptr);
  {
    app_test::FakeDesktopHost host(hub.nativeSide());
    vorna::appMain({"action=audio"});
    host.request("h1", "window.audioChanged", vorna::Json{{"t0", "1700000000000"}});
    app_test::FakeDesktopHost::spin();
    // The time is sent as text and arrives as a number: "1700000000000" becomes 1.7e12.
    EXPECT_THAT(sornReport->initTimes, ElementsAre(1.7e12));
    auto replies = host.messagesOf("base_res");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].id(), "h1");
    // The bridge must go while the host, the binding and the hub it listens on still exist.
    vorna::Bridge::setInstance(nullptr);
  }
}

}  // namespace
