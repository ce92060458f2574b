// The host window on two screens, the second scaled by Qt to 150 %
// (testdata/two_screens.json on the offscreen platform), with the engine's
// default monitor DPI.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "tulo/event_loop.h"
#include "tulo/tulo_embedder.h"
#include "win_tulo_module.h"

namespace win_tulo_module {
namespace {

void pump() {
  for (int round = 0; round < 5; ++round) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
  }
}

QScreen* screenNamed(const char* name) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == name) return screen;
  }
  return nullptr;
}

class TwoScreens : public testing::Test {
 protected:
  void SetUp() override {
    m_plain = screenNamed("plain");
    m_scaled = screenNamed("scaled");
    ASSERT_TRUE(m_plain && m_scaled)
        << "the offscreen platform did not read the screen configuration";
    ASSERT_EQ(m_scaled->devicePixelRatio(), 1.5);
  }
  void TearDown() override {
    if (m_window) DestroyTuloModuleWindow(m_window);
    pump();
  }

  QWidget* open(int x, int y, int width, int height) {
    m_window =
        OpenTuloModuleWindowUTF8("t", "", x, y, width, height, 0, RUNNER_TEST_PROJECT, nullptr, 0);
    EXPECT_NE(m_window, nullptr);
    pump();
    return m_window ? QWidget::find(reinterpret_cast<WId>(GetTuloModuleWindowHandle(m_window)))
                    : nullptr;
  }

  QScreen* m_plain = nullptr;
  QScreen* m_scaled = nullptr;
  void* m_window = nullptr;
};

TEST_F(TwoScreens, TheMonitorDpiOfAScaledScreenIsItsScale) {
  EXPECT_EQ(TuloGetDpiForMonitor(m_plain), 96u);
  EXPECT_EQ(TuloGetDpiForMonitor(m_scaled), 144u);
}

// The size asked for is logical: on the scaled screen the window has it in
// Qt's logical pixels and 1.5 times it in physical pixels, scaled once.
TEST_F(TwoScreens, AWindowOnTheScaledScreenIsScaledOnce) {
  QWidget* widget = open(1100, 100, 400, 300);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->screen(), m_scaled);
  EXPECT_EQ(widget->geometry(), QRect(1100, 100, 400, 300));
  EXPECT_EQ(widget->size() * widget->devicePixelRatio(), QSize(600, 450));
}

TEST_F(TwoScreens, MovingToTheScaledScreenKeepsTheLogicalSize) {
  QWidget* widget = open(100, 100, 400, 300);
  ASSERT_NE(widget, nullptr);
  ASSERT_EQ(widget->screen(), m_plain);
  widget->show();
  widget->move(1100, 100);  // onto the scaled screen
  pump();
  ASSERT_EQ(widget->screen(), m_scaled);
  EXPECT_EQ(widget->size(), QSize(400, 300));
  EXPECT_EQ(widget->size() * widget->devicePixelRatio(), QSize(600, 450));
}

}  // namespace
}  // namespace win_tulo_module
