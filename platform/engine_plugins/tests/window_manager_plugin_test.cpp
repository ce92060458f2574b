// The window-manager plugin on a hidden top-level window holding a view, as
// the host module sets it up.

#include "engine_plugins/window_manager_plugin.h"

#include <gmock/gmock.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "engine_plugins/plugin_constants.h"
#include "plugin_test_support.h"
#include "tulo/manual_clock.h"

namespace engine_plugins_test {
namespace {

using namespace engine_plugins::window_manager;
using tulo::EncodableMap;
using tulo::EncodableValue;

// Tests send method calls over the plugin's channel and check the result through its getters or on
// the QWidget itself, so a getter that merely echoes the last setter does not pass unnoticed.
class WindowManagerTest : public PluginFixture {
 protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_window->setGeometry(10, 20, 400, 300);
    // Owned by m_window through Qt's parent link, so it must not be deleted here; the pointer is
    // dead once the window is reset.
    m_view = new QWidget(m_window.get());
    m_registrar = std::make_unique<tulo::PluginRegistrar>(m_hub.nativeSide(), nullptr, m_view);
    engine_plugins::WindowManagerPlugin::registerWithRegistrar(*m_registrar);
    // Plays the UI module's side: events arrive as calls of kOnEvent with their name in the
    // arguments. A failed ASSERT_TRUE leaves only this handler, before the reply, and not the test
    // that caused the event.
    m_hub.uiModuleSide().setMessageHandler(
        kChannel, [this](const tulo::BinaryMessenger::Bytes& message, auto reply) {
          auto decoded = tulo::StandardMethodCodec::decodeMethodCall(message);
          ASSERT_TRUE(decoded.has_value());
          EXPECT_EQ(decoded->method, kOnEvent);
          m_events.push_back(*decoded->arguments.find(kEventName)->asString());
          reply(tulo::StandardMethodCodec::encodeSuccessEnvelope());
        });
  }
  void TearDown() override {
    // The registrar holds a plain pointer to the view, which dies with the window, so it has to go
    // first.
    m_registrar.reset();
    m_window.reset();
  }

  // Records a failure but lets the test go on with a null value; the message names the method
  // because the reported source line is this helper's.
  EncodableValue ok(const char* method, const EncodableValue& args = {}) {
    auto answer = successValue(call(kChannel, method, args));
    EXPECT_TRUE(answer) << method << " failed";
    return answer.value_or(EncodableValue());
  }
  // A failed call or an answer that is not a boolean reads as false too; the failed call is still
  // reported by ok().
  bool flag(const char* method) { return ok(method).asBool().value_or(false); }
  // Needs all four keys in the answer as integers, since the lookups are dereferenced unchecked.
  QRect bounds() {
    const auto b = ok(kGetBounds);
    return QRect(int(*b.find(kArgX)->asInt()), int(*b.find(kArgY)->asInt()),
                 int(*b.find(kArgWidth)->asInt()), int(*b.find(kArgHeight)->asInt()));
  }
  // Ignores order, repeats and other events, so a test clears m_events before a step whose event
  // it looks for.
  bool eventsContain(const std::string& name) const {
    return std::find(m_events.begin(), m_events.end(), name) != m_events.end();
  }

  std::unique_ptr<QWidget> m_window;
  QWidget* m_view = nullptr;
  std::unique_ptr<tulo::PluginRegistrar> m_registrar;
  std::vector<std::string> m_events;
};

TEST_F(WindowManagerTest, ShowsHidesAndKeepsVisibilityAcrossFlagChanges) {
  EXPECT_FALSE(flag(kIsVisible));
  ok(kShow);
  EXPECT_TRUE(m_window->isVisible());
  // The window stays shown across changes of its flags.
  ok(kSetAlwaysOnTop, EncodableMap{{kArgIsAlwaysOnTop, true}});
  EXPECT_TRUE(flag(kIsAlwaysOnTop));
  // Changing flags through QWidget::setWindowFlags hides a visible window, so it has to be shown
  // again after the change.
  EXPECT_TRUE(m_window->isVisible());
  ok(kSetHasShadow, EncodableMap{{kArgHasShadow, false}});
  // The sense is inverted: no shadow means that the hint is set.
  EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
  EXPECT_TRUE(m_window->isVisible());
  ok(kSetAlwaysOnTop, EncodableMap{{kArgIsAlwaysOnTop, false}});
  EXPECT_FALSE(flag(kIsAlwaysOnTop));
  ok(kHide);
  EXPECT_FALSE(flag(kIsVisible));
  // A flag change on a hidden window leaves it hidden.
  ok(kSetAlwaysOnBottom, EncodableMap{{kArgIsAlwaysOnBottom, true}});
  // Showing the window again after a flag change must depend on its having been visible; doing it
  // unconditionally would fail here.
  EXPECT_FALSE(m_window->isVisible());
}

TEST_F(WindowManagerTest, SizesBoundsAndLimits) {
  ok(kSetBounds, EncodableMap{{kArgX, 30}, {kArgY, 40}, {kArgWidth, 500}, {kArgHeight, 280}});
  EXPECT_EQ(bounds(), QRect(30, 40, 500, 280));
  ok(kSetMinimumSize, EncodableMap{{kArgWidth, 256}, {kArgHeight, 120}});
  ok(kSetMaximumSize, EncodableMap{{kArgWidth, 880}, {kArgHeight, 495}});
  // Sizes may come as reals as well as integers. This one lies below the minimum on both sides, so
  // 100 x 100 becomes 256 x 120.
  ok(kSetSize, EncodableMap{{kArgWidth, 100.0}, {kArgHeight, 100.0}});
  EXPECT_EQ(ok(kGetSize), EncodableValue(EncodableMap{{kArgWidth, 256}, {kArgHeight, 120}}));
  // Above the maximum on both sides: 2000 x 2000 becomes 880 x 495.
  ok(kSetSize, EncodableMap{{kArgWidth, 2000}, {kArgHeight, 2000}});
  EXPECT_EQ(ok(kGetSize), EncodableValue(EncodableMap{{kArgWidth, 880}, {kArgHeight, 495}}));
  // Zero is a valid opacity and must not be taken for an absent argument.
  ok(kSetOpacity, EncodableMap{{kArgOpacity, 0.0}});
  EXPECT_EQ(m_window->windowOpacity(), 0.0);
  ok(kSetTitle, EncodableMap{{kArgTitle, "播放器"}});
  EXPECT_EQ(ok(kGetTitle), EncodableValue("播放器"));
}

TEST_F(WindowManagerTest, AlignsInTheScreensAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ok(kSetSize, EncodableMap{{kArgWidth, 448}, {kArgHeight, 252}});
  ok(kSetAlignment, EncodableMap{{kArgAlignment, kAlignBottomRight}});
  // The frame is compared, not the client area, so that any decoration also stays inside the
  // available area.
  EXPECT_EQ(m_window->frameGeometry().bottomRight(), area.bottomRight());
  ok(kCenter);
  EXPECT_EQ(m_window->frameGeometry().center(), area.center());
}

TEST_F(WindowManagerTest, AnimatedMovesPassThroughIntermediateGeometryAndEndAtTheTarget) {
  // Time moves only through advance(), so the animation's progress does not depend on the
  // machine's speed.
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope(clock);
  const QRect start = m_window->geometry();
  const QRect target(300, 240, 448, 252);
  ok(kSetBounds,
     EncodableMap{
         {kArgX, 300}, {kArgY, 240}, {kArgWidth, 448}, {kArgHeight, 252}, {kArgAnimate, true}});
  // The call only starts the animation; nothing moves until the clock does.
  EXPECT_EQ(m_window->geometry(), start);
  clock.advance(std::chrono::milliseconds(80));
  const QRect halfway = m_window->geometry();
  EXPECT_NE(halfway, start);
  EXPECT_NE(halfway, target);
  // Only a place strictly between x = 10 and x = 300 is asked for, which leaves the easing curve
  // free.
  EXPECT_GT(halfway.x(), start.x());
  EXPECT_LT(halfway.x(), target.x());
  // 280 ms in all, past the end of the animation: the window must sit on the target exactly, with
  // no rounding left over, and no timer may keep running.
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(m_window->geometry(), target);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  // Bottom-right alignment, animated, ends where the plain one does.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ok(kSetAlignment, EncodableMap{{kArgAlignment, kAlignBottomRight}, {kArgAnimate, true}});
  EXPECT_EQ(m_window->geometry(), target);
  clock.advance(std::chrono::milliseconds(48));
  EXPECT_NE(m_window->frameGeometry().bottomRight(), area.bottomRight());
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(m_window->frameGeometry().bottomRight(), area.bottomRight());

  // Without the flag the window jumps.
  ok(kSetBounds, EncodableMap{{kArgX, 5}, {kArgY, 6}, {kArgWidth, 500}, {kArgHeight, 300}});
  // Checked without advancing the clock, so the geometry has to be in place when the call returns.
  EXPECT_EQ(m_window->geometry(), QRect(5, 6, 500, 300));
}

TEST_F(WindowManagerTest, ReadyToShowLeavesSpecialStatesAndAppliesOptions) {
  // Full screen is entered first so that the options below have a special state to leave.
  ok(kSetFullScreen, EncodableMap{{kArgIsFullScreen, true}});
  EXPECT_TRUE(flag(kIsFullScreen));
  ok(kWaitUntilReadyToShow, EncodableMap{{kArgWidth, 800},
                                         {kArgHeight, 450},
                                         {kArgCenter, true},
                                         {kArgSkipTaskbar, true},
                                         {kArgTitleBarHidden, true}});
  EXPECT_FALSE(flag(kIsFullScreen));
  EXPECT_EQ(bounds().size(), QSize(800, 450));
  // Centring has to use the new size: a window centred at 400 x 300 and then grown to 800 x 450
  // from its top left would be off by 200 and 75.
  EXPECT_EQ(m_window->frameGeometry().center(),
            QGuiApplication::primaryScreen()->availableGeometry().center());
  EXPECT_TRUE(flag(kIsSkipTaskbar));
  EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(WindowManagerTest, PreventCloseTurnsACloseRequestIntoTheCloseEvent) {
  ok(kEnsureInitialized);
  ok(kShow);
  ok(kSetPreventClose, EncodableMap{{kArgIsPreventClose, true}});
  EXPECT_TRUE(flag(kIsPreventClose));
  // QWidget::close() returns false when the close event was ignored, which is how the window stays
  // open.
  EXPECT_FALSE(m_window->close());
  pump();
  EXPECT_TRUE(m_window->isVisible());
  EXPECT_TRUE(eventsContain(kEventClose));

  // Without this the event from the prevented close would still be found by the last check.
  m_events.clear();
  ok(kSetPreventClose, EncodableMap{{kArgIsPreventClose, false}});
  ok(kClose);  // answered first, closed on the next turn
  EXPECT_FALSE(m_window->isVisible());
  EXPECT_FALSE(eventsContain(kEventClose));
}

TEST_F(WindowManagerTest, ReportsStateChangesAsEvents) {
  ok(kEnsureInitialized);
  // The order matters, as the steps share one window: unmaximizing needs the maximized state
  // before it, and leaving full screen needs entering it.
  const struct {
    const char* method;
    EncodableValue args;
    const char* event;
  } steps[] = {
      {kMaximize, {}, kEventMaximize},
      {kUnmaximize, {}, kEventUnmaximize},
      {kSetFullScreen, EncodableMap{{kArgIsFullScreen, true}}, kEventEnterFullScreen},
      {kSetFullScreen, EncodableMap{{kArgIsFullScreen, false}}, kEventLeaveFullScreen},
      {kSetSize, EncodableMap{{kArgWidth, 640}, {kArgHeight, 360}}, kEventResize},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method);
    // One step can send several events, such as a resize along with maximizing, so leftovers could
    // satisfy a later step.
    m_events.clear();
    ok(step.method, step.args);
    pump();
    EXPECT_TRUE(eventsContain(step.event)) << testing::PrintToString(m_events);
  }
}

TEST_F(WindowManagerTest, MissingArgumentsAreRefused) {
  const struct {
    const char* method;
    EncodableValue args;
  } cases[] = {
      {kSetSize, EncodableMap{{kArgWidth, 10}}},
      {kSetBounds, EncodableMap{{kArgX, 1}, {kArgWidth, 10}, {kArgHeight, 10}}},
      {kSetPreventClose, EncodableMap{}},
      {kSetOpacity, EncodableMap{{kArgOpacity, "half"}}},
      {kSetAlignment, EncodableMap{{kArgAlignment, "topLeftish"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(errorCode(call(kChannel, c.method, c.args)), kErrorBadArguments);
  }
  // A refused call applies nothing, not even the valid part: the width of 10 given twice above
  // must not reach the window.
  EXPECT_EQ(m_window->size(), QSize(400, 300));
}

// Uses the base fixture because no window is wanted. The plugin still registers its channel and
// answers with an error code, so the caller gets a reply.
TEST_F(PluginFixture, WindowManagerWithoutAViewAnswersNoWindow) {
  tulo::PluginRegistrar registrar(m_hub.nativeSide());
  engine_plugins::WindowManagerPlugin::registerWithRegistrar(registrar);
  EXPECT_EQ(errorCode(call(kChannel, kShow)), kErrorNoWindow);
}

}  // namespace
}  // namespace engine_plugins_test
