// The window-manager and screen-information clients against the real
// stand-in plugins on a hidden top-level window, as the host module sets
// them up.
#include "vorna_video_paly/utils/window_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "bridge_test_base.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/screen_info_plugin.h"
#include "engine_plugins/window_manager_plugin.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/plugin_registrar.h"
#include "vorna_video_paly/utils/window_manager_names.h"

namespace {

using ::testing::Contains;
namespace names = vorna::window_manager_names;
namespace wm = engine_plugins::window_manager;

// Work in one queue can post to the other: a call's reply may come through the posted events after
// a Qt event has been handled, and the reverse. Several rounds let such a chain run out, while a
// fixed number keeps the loop from running on for ever.
void pump() {
  for (int i = 0; i < 5; ++i) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Puts both ends of the messenger in one process. The client is bound to the hub's UI side and the
// plugins to its native side, so a client call has to travel across the hub before m_window
// changes.
class WindowManagerClientTest : public testing::Test {
 protected:
  WindowManagerClientTest() {
    m_window.setGeometry(10, 20, 400, 300);
    // The plugins get a child view, as in a host, while the tests check its top-level window. Qt's
    // parent relation makes m_window the view's owner, so the plain pointer needs no delete.
    m_view = new QWidget(&m_window);
    m_registrar = std::make_unique<tulo::PluginRegistrar>(m_hub.nativeSide(), nullptr, m_view);
    engine_plugins::WindowManagerPlugin::registerWithRegistrar(*m_registrar);
    engine_plugins::registerScreenInfoPlugin(*m_registrar);
    // Drops clients left by an earlier test, which could still be tied to that test's hub.
    vorna::WindowManager::setInstance(nullptr);
    vorna::ScreenRetriever::setInstance(nullptr);
  }
  ~WindowManagerClientTest() override {
    // A test's handler may refer to locals that are gone by now, so it is removed before the
    // registrar goes and before the window is destroyed, which could still raise events.
    vorna::windowManager().setEventHandler({});
    m_registrar.reset();
  }

  // Runs a task to its end and gives its result. The task has to finish within pump(), because
  // keep() writes through a pointer to a local of this call. If it does not, the test fails but
  // goes on with a default value instead of throwing on an empty optional.
  template <class T>
  T await(QCoro::Task<T> task) {
    std::optional<T> value;
    tulo::spawn(keep(std::move(task), &value));
    pump();
    EXPECT_TRUE(value.has_value());
    return value.value_or(T{});
  }
  // The same for a task without a result: a flag set after the co_await takes the place of the
  // value.
  void await(QCoro::Task<> task) {
    bool done = false;
    tulo::spawn(finish(std::move(task), &done));
    pump();
    EXPECT_TRUE(done);
  }
  template <class T>
  static QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* value) {
    *value = co_await std::move(task);
  }
  static QCoro::Task<> finish(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
  }

  // The order of the members matters: the binding and the registrar point into the hub, and the
  // registrar also uses the view. Members are destroyed in reverse order, so the hub outlives
  // them.
  tulo::MessageHub m_hub;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  QWidget m_window;
  QWidget* m_view;
  std::unique_ptr<tulo::PluginRegistrar> m_registrar;
};

// Client and plugin each have their own copy of the channel, method, argument and event names, and
// nothing ties the two together at compile time. A name that differs would show up just as a call
// or event the other end does not know. A new name needs its own pair here.
TEST(WindowManagerNamesTest, TheClientSpeaksThePluginsNames) {
  const std::pair<const char*, const char*> pairs[] = {
      {names::kChannel, wm::kChannel},
      {names::kEnsureInitialized, wm::kEnsureInitialized},
      {names::kWaitUntilReadyToShow, wm::kWaitUntilReadyToShow},
      {names::kShow, wm::kShow},
      {names::kHide, wm::kHide},
      {names::kFocus, wm::kFocus},
      {names::kClose, wm::kClose},
      {names::kSetPreventClose, wm::kSetPreventClose},
      {names::kIsPreventClose, wm::kIsPreventClose},
      {names::kMaximize, wm::kMaximize},
      {names::kUnmaximize, wm::kUnmaximize},
      {names::kIsMaximized, wm::kIsMaximized},
      {names::kMinimize, wm::kMinimize},
      {names::kRestore, wm::kRestore},
      {names::kSetFullScreen, wm::kSetFullScreen},
      {names::kIsFullScreen, wm::kIsFullScreen},
      {names::kSetAlwaysOnTop, wm::kSetAlwaysOnTop},
      {names::kIsAlwaysOnTop, wm::kIsAlwaysOnTop},
      {names::kSetAlwaysOnBottom, wm::kSetAlwaysOnBottom},
      {names::kSetSkipTaskbar, wm::kSetSkipTaskbar},
      {names::kSetHasShadow, wm::kSetHasShadow},
      {names::kSetOpacity, wm::kSetOpacity},
      {names::kSetTitle, wm::kSetTitle},
      {names::kSetMinimumSize, wm::kSetMinimumSize},
      {names::kSetMaximumSize, wm::kSetMaximumSize},
      {names::kSetSize, wm::kSetSize},
      {names::kGetSize, wm::kGetSize},
      {names::kSetBounds, wm::kSetBounds},
      {names::kGetBounds, wm::kGetBounds},
      {names::kCenter, wm::kCenter},
      {names::kSetAlignment, wm::kSetAlignment},
      {names::kStartDragging, wm::kStartDragging},
      {names::kArgIsPreventClose, wm::kArgIsPreventClose},
      {names::kArgIsFullScreen, wm::kArgIsFullScreen},
      {names::kArgIsAlwaysOnTop, wm::kArgIsAlwaysOnTop},
      {names::kArgIsAlwaysOnBottom, wm::kArgIsAlwaysOnBottom},
      {names::kArgIsSkipTaskbar, wm::kArgIsSkipTaskbar},
      {names::kArgHasShadow, wm::kArgHasShadow},
      {names::kArgOpacity, wm::kArgOpacity},
      {names::kArgTitle, wm::kArgTitle},
      {names::kArgX, wm::kArgX},
      {names::kArgY, wm::kArgY},
      {names::kArgWidth, wm::kArgWidth},
      {names::kArgHeight, wm::kArgHeight},
      {names::kArgAlignment, wm::kArgAlignment},
      {names::kArgAnimate, wm::kArgAnimate},
      {names::kArgCenter, wm::kArgCenter},
      {names::kArgSkipTaskbar, wm::kArgSkipTaskbar},
      {names::kArgTitleBarHidden, wm::kArgTitleBarHidden},
      {names::kArgTransparentBackground, wm::kArgTransparentBackground},
      {names::kAlignCenter, wm::kAlignCenter},
      {names::kAlignBottomRight, wm::kAlignBottomRight},
      {names::kOnEvent, wm::kOnEvent},
      {names::kEventName, wm::kEventName},
      {names::kEventClose, wm::kEventClose},
      {names::kEventFocus, wm::kEventFocus},
      {names::kEventBlur, wm::kEventBlur},
      {names::kEventMaximize, wm::kEventMaximize},
      {names::kEventUnmaximize, wm::kEventUnmaximize},
      {names::kEventResize, wm::kEventResize},
      {names::kEventMove, wm::kEventMove},
      {names::kEventEnterFullScreen, wm::kEventEnterFullScreen},
      {names::kEventLeaveFullScreen, wm::kEventLeaveFullScreen},
      {names::kScreenChannel, engine_plugins::screen_info::kChannel},
      {names::kGetPrimaryDisplay, engine_plugins::screen_info::kGetPrimaryDisplay},
      {names::kDisplayWidth, engine_plugins::screen_info::kWidth},
      {names::kDisplayHeight, engine_plugins::screen_info::kHeight},
  };
  // Compares the text and not the addresses, and goes on after a mismatch, so one run shows every
  // pair that differs.
  for (const auto& [ours, theirs] : pairs) EXPECT_STREQ(ours, theirs);
}

TEST_F(WindowManagerClientTest, OperatesTheWindowAndHearsItsEvents) {
  vorna::WindowManager& manager = vorna::windowManager();
  std::vector<std::string> events;
  manager.setEventHandler([&events](const std::string& name) { events.push_back(name); });

  await(manager.ensureInitialized());
  // The window was set to 400x300 by the fixture, so the 800x450 seen after show() has to come
  // from these options.
  await(manager.waitUntilReadyToShow({{800, 450}, true, true, false, true}));
  await(manager.show());
  EXPECT_EQ(m_window.size(), QSize(800, 450));
  await(manager.setSize({640, 360}));
  // Reading back through the client tests both directions: the arguments on the way out and the
  // result map on the way home.
  EXPECT_EQ(await(manager.getSize()), (vorna::Size{640, 360}));
  await(manager.setBounds({30, 40, 500, 280}));
  EXPECT_EQ(await(manager.getBounds()), (vorna::Rect{30, 40, 500, 280}));
  // Smaller than the present 500x280, so the limit itself does not resize the window.
  await(manager.setMinimumSize({256, 120}));
  EXPECT_EQ(m_window.minimumSize(), QSize(256, 120));
  await(manager.setAlwaysOnTop(true));
  EXPECT_TRUE(await(manager.isAlwaysOnTop()));
  // Has to be on before close() below; otherwise the window would really close and the visibility
  // check would fail.
  await(manager.setPreventClose(true));
  EXPECT_TRUE(await(manager.isPreventClose()));
  await(manager.setOpacity(0.5));
  await(manager.setTitle("clip"));
  EXPECT_EQ(m_window.windowTitle(), "clip");
  EXPECT_FALSE(await(manager.isFullScreen()));

  // With prevent-close on, the close comes back as the close event.
  await(manager.close());
  // The close event is a message of its own, apart from the reply to close(), so it gets further
  // rounds to arrive.
  pump();
  EXPECT_TRUE(m_window.isVisible());
  // The list is not compared whole, because the window system decides how many resize, move and
  // focus events it sends.
  EXPECT_THAT(events, Contains("resize"));
  EXPECT_THAT(events, Contains("close"));
}

TEST_F(WindowManagerClientTest, PrimaryDisplaySizeIsTheScreensLogicalSize) {
  // QScreen gives its size in device-independent pixels, so on a scaled display this is smaller
  // than the number of physical pixels.
  const QSize screen = QGuiApplication::primaryScreen()->size();
  auto size = await(vorna::screenRetriever().primaryDisplaySize());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (vorna::Size{double(screen.width()), double(screen.height())}));
}

}  // namespace
