// The toast service and the fixed message view, in a root view with its
// overlay under the offscreen platform, on the manual clock.

#include "player_window.h"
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
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/toast.h"

namespace {

using namespace std::chrono_literals;
using vorna::Toast;
using vorna::ToastType;

// A screen that paints itself in one colour and counts the clicks it gets.
class ClickCounter : public QWidget {
 public:
  // Image checks tell the toast from what lies behind it by this exact green of 80.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 80, 0)); }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  int presses = 0;
};

// The constructor and destructor bodies both run while every member exists. The members below are
// then destroyed in reverse order, so the window goes before the store and the clock it was opened
// with.
class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    vorna::internal::resetCommonUtilState();
    (void)vorna::store();
    // The window is 1000 px wide, which the width and click positions in the tests rely on. It
    // stays unshown, and a test that needs real window input shows it itself.
    app = app_test::openPlayerWindow(*stores.store(), {1000, 600}, app_test::WindowShown::no);
    screen = new ClickCounter;
    screen->setParent(app.get());
    screen->setGeometry(app->rect());
    // A child added later lies on top of its siblings, so without this the screen would cover the
    // overlay and the toasts in it.
    screen->stackUnder(app->overlay());
    screen->show();
    Toast::setEnabled(true);
    Toast::setContext(screen);
  }
  // Clears the toast while the window, its overlay and the manual clock still exist. Enabling
  // again undoes a test that left toasts disabled.
  ~ToastTest() override {
    Toast::clear();
    Toast::setContext(nullptr);
    Toast::setEnabled(true);
    vorna::internal::resetCommonUtilState();
  }

  app_test::RecordingStore& store() { return *stores.store(); }
  // The opacity of the content of the toast on screen.
  double opacity() {
    // Gives -1 both when there is no toast and when its content has no opacity effect, so a check
    // for 1.0 also proves that the effect is there.
    auto* entry = Toast::entry();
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
    // A QCoro task starts at once, so if the given task has already ended, the inner coroutine
    // runs through and sets the flag before this returns. A task still waiting gives false too:
    // false means "no exception so far", not "finished well".
    bool threw = false;
    [](QCoro::Task<>& t, bool& out) -> QCoro::Task<> {
      try {
        co_await t;
      } catch (const std::exception&) {
        out = true;
      }
    }(task, threw);
    return threw;
  }

  // Declared before the scope that installs it, so the clock outlives its own installation.
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
  app_test::StoreScope stores;
  app_test::ScreenFactoryScope screens;
  std::unique_ptr<vorna::MyApp> app;
  // Owned by the window through setParent, so nothing deletes it here.
  ClickCounter* screen = nullptr;
};

TEST_F(ToastTest, AToastEndsWithAFadeAfterItsDuration) {
  auto task = Toast::showText("hello");
  EXPECT_FALSE(failed(task));
  ASSERT_TRUE(Toast::entry());
  EXPECT_EQ(Toast::entry()->parentWidget(), app->overlay());
  EXPECT_EQ(shownText(), "hello");
  EXPECT_EQ(Toast::type(), ToastType::text);
  // The default duration is 1600 ms, so this stops one millisecond short of the end.
  clock.advance(1599ms);
  EXPECT_TRUE(Toast::shown());
  EXPECT_DOUBLE_EQ(opacity(), 1.0);
  clock.advance(1ms);
  // shown() turns false when the fade starts, while the entry stays on screen for another 100 ms.
  // At 1650 ms the toast is about half faded, and at 1700 ms the entry is gone.
  EXPECT_FALSE(Toast::shown());
  clock.advance(50ms);
  EXPECT_NEAR(opacity(), 0.5, 0.2);
  ASSERT_TRUE(Toast::entry());
  clock.advance(50ms);
  EXPECT_EQ(Toast::entry(), nullptr);
}

TEST_F(ToastTest, BeforeAnyContextIsRegisteredTheResultFailsAndNothingIsDrawn) {
  // Takes back the context that the fixture registered.
  Toast::setContext(nullptr);
  // The exception is already in the task when the call returns, so no clock step is needed.
  auto task = Toast::showText("lost");
  EXPECT_TRUE(failed(task));
  EXPECT_EQ(Toast::entry(), nullptr);
  EXPECT_TRUE(app->overlay()->isHidden());
}

TEST_F(ToastTest, AnEmptyMessageWithoutAChildLeavesTheCurrentToast) {
  Toast::showText("first");
  QWidget* first = Toast::entry();
  Toast::showText("");
  EXPECT_EQ(Toast::entry(), first);
  // The ignored call must not overwrite the stored message either.
  EXPECT_EQ(Toast::message(), "first");
  // An empty message with a child is shown.
  vorna::ToastArgs args;
  // The child is passed as a function that makes the widget, and the caller gives up ownership of
  // the result.
  args.child = [] { return std::make_unique<QLabel>("child"); };
  Toast::toast("", std::move(args));
  EXPECT_NE(Toast::entry(), first);
  ASSERT_TRUE(Toast::entry());
  EXPECT_TRUE(Toast::entry()->findChild<QLabel*>());
}

TEST_F(ToastTest, ANewToastReplacesTheCurrentOneAtOnceAndLastsItsFullDuration) {
  Toast::showText("first");
  QPointer<QWidget> first = Toast::entry();
  // The second toast starts at 200 ms and so ends at 1800 ms. The 1599 ms step below passes 1600
  // ms, where the first would have ended, and stops at 1799 ms.
  clock.advance(200ms);
  Toast::showText("second");
  // The old entry may be deleted at once or just detached for later deletion. The QPointer turns
  // null in the first case, and the parent check covers the second.
  EXPECT_TRUE(first.isNull() || first->parentWidget() == nullptr);
  EXPECT_EQ(shownText(), "second");
  EXPECT_DOUBLE_EQ(opacity(), 1.0);
  // The first toast's hide timer is gone: nothing changes at 1600 ms.
  clock.advance(1599ms);
  EXPECT_TRUE(Toast::shown());
  EXPECT_DOUBLE_EQ(opacity(), 1.0);
  clock.advance(1ms);
  EXPECT_FALSE(Toast::shown());
  clock.advance(100ms);
  EXPECT_EQ(Toast::entry(), nullptr);
  EXPECT_TRUE(app->overlay()->isHidden());
}

TEST_F(ToastTest, WhileDisabledNothingIsShownAndTheToastOnScreenIsGone) {
  Toast::showText("on screen");
  ASSERT_TRUE(Toast::entry());
  // The clock does not move between this call and the checks, so the toast must go without its
  // fade.
  Toast::disable();
  EXPECT_EQ(Toast::entry(), nullptr);
  EXPECT_TRUE(app->overlay()->isHidden());
  Toast::toast("a");
  Toast::showText("b");
  Toast::strongToast("c");
  EXPECT_EQ(Toast::entry(), nullptr);
  // The three calls made while disabled leave the stored message as it was.
  EXPECT_EQ(Toast::message(), "on screen");
  Toast::setEnabled(true);
  Toast::showText("back");
  EXPECT_EQ(shownText(), "back");
}

TEST_F(ToastTest, TheToastIsCentredOverThePlayerAreaBesideOpenPanels) {
  struct Case {
    vorna::WindowStyle style;
    vorna::SubPanelState subPanel;
    int width;
  };
  // An open panel takes 354 px, so 1000 - 354 leaves 646. A sub panel takes 355 more with its gap,
  // which leaves 291. The first row sets a sub panel in the normal style, where it must not narrow
  // the toast.
  const Case cases[] = {{vorna::WindowStyle::normal, vorna::SubPanelState::note, 1000},
                        {vorna::WindowStyle::panel, vorna::SubPanelState::none, 646},
                        {vorna::WindowStyle::panel, vorna::SubPanelState::note, 291}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The state is written directly, without an action, so the toast shown next has to read it at
    // that moment.
    store().appState.window.windowStyle = c.style;
    store().appState.window.subPanelState = c.subPanel;
    Toast::showText("宽度");
    QWidget* entry = Toast::entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->geometry().topLeft(), QPoint(0, Toast::kTopOffset));
    EXPECT_EQ(entry->width(), c.width);
    const QImage shot = app->grab().toImage();
    // The dark box is centred in the available width, 120 px down; the
    // screen shows beside it and below it.
    const QWidget* box = entry->findChild<QWidget*>("StrongToast");
    ASSERT_TRUE(box);
    const QRect inWindow(box->mapTo(app.get(), QPoint(0, 0)), box->size());
    // The 1 px tolerance covers rounding: for a width of 291 the expected middle is 145.
    EXPECT_NEAR(inWindow.center().x(), c.width / 2, 1);
    EXPECT_EQ(inWindow.top(), Toast::kTopOffset);
    const int y = inWindow.center().y();
    // The sample lies 6 px inside the left edge on the middle row. The box need not be an exact
    // colour, just clearly darker than the screen's green of 80, whereas the points 4 px outside
    // must match the screen exactly.
    EXPECT_LT(shot.pixelColor(inWindow.left() + 6, y).green(), 60);
    EXPECT_EQ(shot.pixelColor(inWindow.left() - 4, y), QColor(0, 80, 0));
    EXPECT_EQ(shot.pixelColor(inWindow.right() + 4, y), QColor(0, 80, 0));
    EXPECT_EQ(shot.pixelColor(inWindow.center().x(), inWindow.bottom() + 4), QColor(0, 80, 0));
  }
}

TEST_F(ToastTest, AVolumeToastShowsTheMuteImageOnlyForMuted) {
  // Both rounds use the same toast type, so the message alone decides which image appears.
  for (const auto& [message, image] :
       {std::pair<QString, QString>{"已静音", "video_paly_volume_mute.png"},
        {"音量 40%", "video_paly_volume.png"}}) {
    SCOPED_TRACE(message.toStdString());
    vorna::ToastArgs args;
    args.type = ToastType::volume;
    Toast::toast(message, std::move(args));
    auto* icon = dynamic_cast<vorna::internal::TintedImage*>(
        Toast::entry()->findChild<QWidget*>("VolumeIcon"));
    ASSERT_TRUE(icon);
    // The leading slash makes the whole file name count, not just its ending.
    EXPECT_TRUE(icon->source().endsWith("/" + image)) << icon->source().toStdString();
    EXPECT_EQ(icon->size(), QSize(32, 32));
  }
  vorna::ToastArgs speed;
  speed.type = ToastType::back;
  Toast::toast("快退 10 秒", std::move(speed));
  auto* animation = dynamic_cast<vorna::internal::SpeedAnimation*>(
      Toast::entry()->findChild<QWidget*>("BackAnimation"));
  ASSERT_TRUE(animation);
  EXPECT_TRUE(animation->back());
}

TEST_F(ToastTest, OnlyAStrongToastWithAButtonTakesClicks) {
  // The click is sent to the native window, so Qt itself looks for the widget under the pointer.
  // That needs a window that is really shown, and it is what lets a click pass through a toast.
  app->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  // Half of the 1000 px width, at mid-height of the strong toast.
  const QPoint centre(500, Toast::kTopOffset + vorna::internal::StrongToast::kHeight / 2);

  vorna::StrongToastArgs plain;
  plain.icon = Toast::kSuccessIcon;
  Toast::strongToast("no button", std::move(plain));
  ASSERT_FALSE(Toast::entry()->findChild<QPushButton*>());
  QTest::mouseClick(app->windowHandle(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(screen->presses, 1);

  int taps = 0;
  vorna::StrongToastArgs withButton;
  withButton.buttonText = "撤销";
  withButton.onButtonTap = [&taps] { ++taps; };
  Toast::strongToast("with button", std::move(withButton));
  auto* button = Toast::entry()->findChild<QPushButton*>();
  ASSERT_TRUE(button);
  // Lets pending layout work finish, so that the button's position is final before it is mapped to
  // the window.
  QCoreApplication::processEvents();
  const QPoint onButton = button->mapTo(app.get(), button->rect().center());
  QTest::mouseClick(app->windowHandle(), Qt::LeftButton, {}, onButton);
  EXPECT_EQ(taps, 1);
  // Still one from the first click: the button kept this one from the screen behind.
  EXPECT_EQ(screen->presses, 1);
}

// The message view needs neither a store nor a player window, just the manual clock.
class VnToastTest : public ::testing::Test {
 protected:
  VnToastTest() { vorna::internal::resetCommonUtilState(); }
  ~VnToastTest() override { vorna::internal::resetCommonUtilState(); }
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
};

// The calls come at 0, 100 and 200 ms, and each restarts the 300 ms wait. The message therefore
// appears at 500 ms, not at 300 ms, and goes 3000 ms later, at 3500 ms.
TEST_F(VnToastTest, ThreeCallsWithin300MsShowTheMessageOnceForThreeSeconds) {
  vorna::VnToastWidget view;
  view.resize(300, 100);
  int changes = 0;
  bool last = false;
  // Counts a change when the state differs from the previous sample, so it has to run after each
  // clock step that matters.
  auto sample = [&] {
    if (view.shown() != last) ++changes;
    last = view.shown();
  };
  vorna::vnToast().show();
  clock.advance(100ms);
  vorna::vnToast().show();
  clock.advance(100ms);
  vorna::vnToast().show();
  clock.advance(299ms);
  sample();
  EXPECT_FALSE(view.shown());
  clock.advance(1ms);
  sample();
  EXPECT_TRUE(view.shown());
  EXPECT_EQ(view.text(), "获取播放地址失败");
  const QImage shot = view.grab().toImage();
  EXPECT_LT(shot.pixelColor(150, 50).red(), 200);
  clock.advance(2999ms);
  sample();
  EXPECT_TRUE(view.shown());
  clock.advance(1ms);
  sample();
  EXPECT_FALSE(view.shown());
  EXPECT_TRUE(view.text().isEmpty());
  // One change to shown and one back to hidden.
  EXPECT_EQ(changes, 2);
}

TEST_F(VnToastTest, WithoutARegisteredViewNothingHappens) {
  { vorna::VnToastWidget gone; }
  // The view was destroyed at the end of its block and must have withdrawn its registration by
  // then.
  EXPECT_EQ(vorna::vnToast().widget(), nullptr);
  vorna::vnToast().show();
  // Longer than the 300 ms wait, so a show still pending would have run by now.
  clock.advance(400ms);
  EXPECT_EQ(vorna::vnToast().widget(), nullptr);
}

}  // namespace
