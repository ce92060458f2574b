// The window-manager plugin on a real X server (the test runs under a
// virtual one): what the screen shows, grabbed from the server, not from the
// widget tree. The window is set up the way the player window is: a
// translucent frameless top-level holding the engine's view.

#include <gmock/gmock.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/window_manager_plugin.h"
#include "plugin_test_support.h"

namespace engine_plugins_test {
namespace {

using namespace engine_plugins::window_manager;
using tulo::EncodableMap;
using tulo::EncodableValue;

constexpr QRgb kViewColour = 0x2060c0;

// The engine's view, painted in one colour.
class PaintedView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kViewColour)); }
};

class WindowOnScreenTest : public PluginFixture {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    m_window = std::make_unique<QWidget>();
    m_window->setGeometry(100, 100, 480, 270);
    // As the host module does: the native window exists before it is shown.
    m_window->winId();
    m_view = new PaintedView(m_window.get());
    m_view->setGeometry(m_window->rect());
    m_registrar = std::make_unique<tulo::PluginRegistrar>(m_hub.nativeSide(), nullptr, m_view);
    engine_plugins::WindowManagerPlugin::registerWithRegistrar(*m_registrar);
    ok(kWaitUntilReadyToShow, EncodableMap{{kArgWidth, 480},
                                           {kArgHeight, 270},
                                           {kArgTitleBarHidden, true},
                                           {kArgTransparentBackground, true}});
    ok(kShow);
  }
  void TearDown() override {
    m_registrar.reset();
    m_window.reset();
  }

  void ok(const char* method, const EncodableValue& args = {}) {
    EXPECT_TRUE(successValue(call(kChannel, method, args))) << method << " failed";
  }
  // The colour the screen shows at the window's centre.
  QRgb onScreen() const {
    const QPoint centre = m_window->geometry().center();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return screen.pixel(centre) & 0xffffff;
  }
  // Runs the event loop until the screen shows the view (3 s at most): the
  // X server paints when the window's content reaches it.
  bool viewOnScreen() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
      pump();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (onScreen() == kViewColour) return true;
    }
    return false;
  }

  std::unique_ptr<QWidget> m_window;
  QWidget* m_view = nullptr;
  std::unique_ptr<tulo::PluginRegistrar> m_registrar;
};

TEST_F(WindowOnScreenTest, TheViewStaysOnScreenAcrossChangesOfTheWindowsFlags) {
  ASSERT_TRUE(viewOnScreen()) << std::hex << onScreen();
  struct Step {
    const char* name;
    const char* method;
    EncodableMap args;
  };
  // Pin and picture-in-picture put the window on top; unpinning and leaving
  // picture-in-picture take it off again; showing and hiding take the
  // shadow away and back.
  const Step steps[] = {
      {"on top", kSetAlwaysOnTop, {{kArgIsAlwaysOnTop, true}}},
      {"no shadow", kSetHasShadow, {{kArgHasShadow, false}}},
      {"shadow", kSetHasShadow, {{kArgHasShadow, true}}},
      {"not on top", kSetAlwaysOnTop, {{kArgIsAlwaysOnTop, false}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ok(step.method, step.args);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(viewOnScreen()) << std::hex << onScreen();
  }
  EXPECT_FALSE(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

}  // namespace
}  // namespace engine_plugins_test
