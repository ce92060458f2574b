// The toast service and the fixed message view, in a root view with its
// overlay under the offscreen platform, on the manual clock.

#include "vorna_video_paly/component/toast/toast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "recording_startup.h"
#include "tulo/manual_clock.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/component/toast/strong_toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/utils/common_util.h"

namespace {

using namespace std::chrono_literals;
using vorna::Toast;
using vorna::ToastType;

// A screen that paints itself in one colour and counts the clicks it gets.
class ClickCounter : public QWidget {
 public:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 80, 0)); }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  int presses = 0;
};

// Surrounds each test with a built app whose overlay lies above a screen registered as the toast
// context. Toast state is static, so the destructor undoes it; otherwise it would leak into the
// next test.
class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    vorna::internal::resetCommonUtilState();
    (void)vorna::store();
    app = std::make_unique<vorna::MyApp>(*stores.store());
    app->resize(1000, 600);
    app->build();
    screen = new ClickCounter;
    screen->setParent(app.get());
    screen->setGeometry(app->rect());
    // Toasts are parented to the overlay, so a screen stacked above it would paint over them.
    screen->stackUnder(app->overlay());
    screen->show();
    Toast::setEnabled(true);
    Toast::setContext(screen);
  }
  ~ToastTest() override {
    Toast::clear();
    // The context is a child of app and is deleted with it after this body ends, so it is
    // unregistered while it still exists.
    Toast::setContext(nullptr);
    Toast::setEnabled(true);
    vorna::internal::resetCommonUtilState();
  }

  app_test::RecordingStore& store() { return *stores.store(); }
  // The opacity of the content of the toast on screen.
  double opacity() {
    auto* entry = Toast::entry();
    // -1 lies outside the 0 to 1 opacity range, so a missing entry or effect cannot pass for a
    // fully faded toast.
    if (!entry) return -1;
    auto* content = entry->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
    return effect ? effect->opacity() : -1;
  }
  QString shownText() {
    auto* entry = Toast::entry();
    auto* label = entry ? entry->findChild<QLabel*>("message") : nullptr;
    return label ? label->text() : QString();
  }
  // Whether the task finished with an exception.
  static bool failed(QCoro::Task<>& task) {
    bool threw = false;
    // A QCoro coroutine starts running when called, so for a task that has already finished the
    // await and the catch complete before threw is returned.
    [](QCoro::Task<>& t, bool& out) -> QCoro::Task<> {
      try {
        co_await t;
      } catch (const std::exception&) {
        out = true;
      }
    }(task, threw);
    return threw;
  }

  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  app_test::StoreScope stores;
  app_test::ScreenFactoryScope screens;
  // Declared after the clock, store and factory scopes, so it is destroyed before them.
  std::unique_ptr<vorna::MyApp> app;
  ClickCounter* screen = nullptr;
};

TEST_F(ToastTest, AToastEndsWithAFadeAfterItsDuration) {
  auto task = Toast::showText("hello");
  EXPECT_FALSE(failed(task));
  ASSERT_TRUE(Toast::entry());
  EXPECT_EQ(Toast::entry()->parentWidget(), app->overlay());
  EXPECT_EQ(shownText(), "hello");
  EXPECT_EQ(Toast::type(), ToastType::text);
  // One millisecond short of the 1600 ms duration the toast is still fully opaque. The next one
  // turns shown() false, yet the entry stays for a 100 ms fade: about 0.5 opacity after 50 ms,
  // removed after 100 ms.
  clock.advance(1599ms);
  EXPECT_TRUE(Toast::shown());
  EXPECT_DOUBLE_EQ(opacity(), 1.0);
  clock.advance(1ms);
  EXPECT_FALSE(Toast::shown());
  clock.advance(50ms);
  EXPECT_NEAR(opacity(), 0.5, 0.2);
  ASSERT_TRUE(Toast::entry());
  clock.advance(50ms);
  EXPECT_EQ(Toast::entry(), nullptr);
}

TEST_F(ToastTest, BeforeAnyContextIsRegisteredTheResultFailsAndNothingIsDrawn) {
  // Undoes the registration made in the fixture's constructor.
  Toast::setContext(nullptr);
  auto task = Toast::showText("lost");
  EXPECT_TRUE(failed(task));
  EXPECT_EQ(Toast::entry(), nullptr);
  EXPECT_TRUE(app->overlay()->isHidden());
}

}  // namespace
