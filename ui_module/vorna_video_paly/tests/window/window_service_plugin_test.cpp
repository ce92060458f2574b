// The window service on the real window-manager stand-in: its calls cross the
// messenger and the window's own events come back on the event loop, as in
// the running window. Reports are seen at the fake desktop application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "engine_plugins/window_manager_plugin.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/plugin_registrar.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/window_manager.h"
#include "vorna_video_paly/utils/window_service.h"

namespace {

using vorna::Json;

// Joins the real plugin and a real widget to the fake desktop application, so an operation can be
// checked in three places: the window, the store and the requests the host received.
class WindowServiceOnThePluginTest : public app_test::BridgeTestBase {
 protected:
  WindowServiceOnThePluginTest() {
    vorna::Args::setInstance(nullptr);
    // The arguments have to be parsed before SetUp() initialises the service. The service object
    // itself already exists here, as member initialisers run before this body.
    vorna::args().parse(
        {"action=video", "width=800", "height=450", "screenW=1920", "screenH=1080"});
    vorna::Store::setFactory(nullptr);
    m_window.setGeometry(10, 20, 800, 450);
    m_view = new QWidget(&m_window);
    m_registrar = std::make_unique<tulo::PluginRegistrar>(m_hub.nativeSide(), nullptr, m_view);
    engine_plugins::WindowManagerPlugin::registerWithRegistrar(*m_registrar);
    vorna::WindowManager::setInstance(nullptr);
    vorna::WindowService::setInstance(m_service);
  }
  void SetUp() override {
    // Shows the window and listens to its events.
    run(m_service->initialize());
    ASSERT_TRUE(m_window.isVisible());
  }
  // Events are cut off first, then the plugin goes, and then the global instances are cleared so
  // that the next test starts with new ones.
  ~WindowServiceOnThePluginTest() override {
    vorna::windowManager().setEventHandler({});
    m_registrar.reset();
    vorna::WindowService::setInstance(nullptr);
    vorna::WindowManager::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
    vorna::Args::setInstance(nullptr);
    // The errors are checked last, so those raised during the clean-up count too. The message is
    // evaluated just on failure, so front() is not called on an empty list.
    EXPECT_TRUE(m_escaped.empty()) << m_escaped.front();
  }

  // Three queues feed each other here: the fake host's, the posted events and Qt's own. The rounds
  // carry a window event through to the request it causes.
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      app_test::FakeDesktopHost::spin();
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // The outcome is shared with the recording coroutine, so a task that ends late still writes to
  // live memory. A failed ASSERT leaves just this helper, not the test.
  void run(QCoro::Task<> task) {
    auto outcome = std::make_shared<app_test::Outcome>();
    tulo::spawn(app_test::record(std::move(task), outcome));
    settle();
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error) << *outcome->error;
  }
  // The data of the desktop application's requests for `event`, in order.
  std::vector<Json> requests(const std::string& event) {
    settle();
    std::vector<Json> found;
    for (const auto& message : host.messagesOf("base_req")) {
      if (message.event() == event) found.push_back(message.data());
    }
    return found;
  }
  // The `v_mode` values among the common statistic parameters.
  std::vector<std::string> vModes() {
    std::vector<std::string> modes;
    for (const Json& data : requests("fact.baseParams")) {
      const Json params = data.value("data", Json::object());
      // Requests that carry other parameters are passed over, so the result lists mode changes
      // alone.
      if (params.contains("v_mode")) modes.push_back(params["v_mode"].get<std::string>());
    }
    return modes;
  }

  // Comes before the zone, whose handler appends to it, and so is destroyed after it. The scope
  // below enters the zone before the constructor body runs, so the set-up is covered as well.
  std::vector<std::string> m_escaped;
  tulo::ErrorZone m_zone{
      [this](std::exception_ptr e) { m_escaped.push_back(tulo::describeException(e)); }};
  tulo::ErrorZone::Scope m_zoneScope{m_zone};
  QWidget m_window;
  QWidget* m_view = nullptr;
  std::unique_ptr<tulo::PluginRegistrar> m_registrar;
  std::shared_ptr<vorna::WindowService> m_service = std::make_shared<vorna::WindowService>();
};

TEST_F(WindowServiceOnThePluginTest, EachFullScreenToggleIsReportedOnceWithTheNewState) {
  struct Step {
    const char* event;
    bool fullScreen;
    const char* vMode;
  };
  // The mode with three e's is the exact text that is sent, so it must stay as it is. The second
  // step starts from the full-screen state that the first one left.
  for (const Step& step : {Step{"player.onEnterFullScreen", true, "fullscreeen"},
                           Step{"player.onExitFullScreen", false, "page"}}) {
    SCOPED_TRACE(step.event);
    // Drops the earlier step's messages, so the counts below belong to this step alone.
    host.received.clear();
    run(m_service->toggleFullScreen());
    EXPECT_EQ(m_window.isFullScreen(), step.fullScreen);
    EXPECT_EQ(vorna::store().state().video.isFullScreen, step.fullScreen);
    const auto reports = requests(step.event);
    ASSERT_EQ(reports.size(), 1u);
    // The default is the opposite of the expected value, so a report without the field fails
    // instead of passing by chance.
    EXPECT_EQ(reports[0].value("isFullScreen", !step.fullScreen), step.fullScreen)
        << reports[0].dump();
    EXPECT_THAT(vModes(), ::testing::ElementsAre(step.vMode));
  }
}

TEST_F(WindowServiceOnThePluginTest, MaximiseAndRestoreAreReportedOnceEach) {
  struct Step {
    bool on;
    const char* event;
  };
  for (const Step& step : {Step{true, "player.onWindowMaximize"},
                           Step{false, "player.onWindowUnmaximize"}}) {
    SCOPED_TRACE(step.event);
    host.received.clear();
    // The window raises its own event for the change as well, so a count of one shows that the
    // request and the event do not both lead to a report.
    run(m_service->maximize(step.on));
    EXPECT_EQ(m_window.isMaximized(), step.on);
    EXPECT_EQ(requests(step.event).size(), 1u);
    EXPECT_EQ(vorna::store().state().window.isMaximize, step.on);
  }
}

}  // namespace
