// The root view, the small shared views and the idle tracker, under the
// offscreen platform on the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>

#include "recording_startup.h"
#include "tulo/manual_clock.h"
#include "tulo/platform.h"
#include "tulo/ui/navigator.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/component/fixed_mouse_region.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/image_util.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The members set up the clock, the store and the screen factories before the constructor's body
// runs, so the body already works on the manual clock.
class RootViewTest : public ::testing::Test {
 protected:
  RootViewTest() {
    vorna::internal::resetCommonUtilState();
    // A clock far from the epoch, so that the first throttled call runs.
    clock.advance(std::chrono::hours(24));
    // The idle tracker is shared by all tests. Resetting it can itself dispatch an action, which
    // is why the recorded actions are cleared afterwards and not before.
    vorna::useIdle().setHoverOff(false);
    if (auto* recording = stores.store()) recording->actions.clear();
  }
  ~RootViewTest() override {
    // The arguments and the utility state are global and would otherwise reach the next test.
    vorna::Args::setInstance(nullptr);
    vorna::internal::resetCommonUtilState();
  }

  // Has to run before the app is built, since the action decides which screen the root view
  // creates: AudioPlayer for "audio", Video for "video".
  void launch(const char* action) {
    auto args = std::make_shared<vorna::Args>();
    args->parse({std::string("action=") + action});
    vorna::Args::setInstance(args);
  }
  // Asking for the module's store first makes sure that one exists; until then the scope's pointer
  // can be null, as the constructor's check allows for.
  app_test::RecordingStore& store() {
    (void)vorna::store();
    return *stores.store();
  }
  // Gives the flags in the order of dispatch: true hides the bars, false shows them. Each recorded
  // action must have its flag set, as it is read without a check.
  std::vector<bool> toolbarActions() {
    std::vector<bool> flags;
    for (const auto& action : store().actionsOf<vorna::ToolbarShowAction>())
      flags.push_back(*action.hoverOff);
    return flags;
  }
  // sendEvent delivers directly, so the effect can be checked as soon as this returns, with no
  // real pointer involved.
  void enter(QWidget* widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(widget, &event);
  }
  void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
  }

  tulo::ManualClock clock;
  // Declared after the clock it refers to, and so destroyed before it.
  tulo::ScopedClock clockScope{clock};
  app_test::StoreScope stores;
  app_test::ScreenFactoryScope screens;
};

TEST_F(RootViewTest, AudioModeShowsTheAudioScreenWithoutIdleTracking) {
  launch("audio");
  // While paused the tracker would not hide the bars in any case; playing makes the empty list at
  // the end mean something.
  store().appState.video.isPlaying = true;
  vorna::MyApp app(store());
  app.resize(200, 100);
  app.build();
  EXPECT_THAT(screens->built, ElementsAre("AudioPlayer"));
  EXPECT_EQ(app.windowTitle(), "pexa player");
  EXPECT_EQ(QLocale().name(), "zh_CN");
  ASSERT_TRUE(app.navigator());
  ASSERT_EQ(app.navigator()->routes().size(), 1u);
  EXPECT_EQ(app.navigator()->routes()[0]->name(), "/");
  QWidget* home = app.navigator()->routes()[0]->page();
  // Drops what the start of the app dispatched, so that only the hover events count.
  store().actions.clear();
  enter(home);
  leave(home);
  EXPECT_TRUE(store().actions.empty());
}

TEST_F(RootViewTest, VideoModeHoverSetsHoverOff) {
  launch("video");
  store().appState.video.isPlaying = true;
  vorna::MyApp app(store());
  app.build();
  EXPECT_THAT(screens->built, ElementsAre("Video"));
  QWidget* home = app.navigator()->routes()[0]->page();
  // The video page is wrapped in the hover region, which is what turns the enter and leave events
  // into idle changes.
  ASSERT_TRUE(dynamic_cast<vorna::IdleHoverRegion*>(home));
  store().actions.clear();
  leave(home);
  EXPECT_TRUE(vorna::useIdle().hoverOff());
  // The recording store does not apply actions, so the state that leaving would have caused is set
  // by hand before the pointer comes back.
  store().appState.video.hoverOff = true;
  enter(home);
  EXPECT_FALSE(vorna::useIdle().hoverOff());
  EXPECT_THAT(toolbarActions(), ElementsAre(true, false));
}

// A widget of one flat colour, so that a single pixel of a grab tells whether it or something else
// is on top.
class Solid : public QWidget {
 public:
  explicit Solid(QColor colour) : m_colour(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

 private:
  QColor m_colour;
};

TEST_F(RootViewTest, AChildOfTheRootOverlayIsDrawnAboveTheScreen) {
  launch("video");
  vorna::MyApp app(store());
  app.resize(200, 100);
  app.build();
  auto* toast = new Solid(Qt::green);
  toast->setGeometry(10, 10, 50, 20);
  toast->setParent(app.overlay());
  // setParent hides a widget, so it has to be shown again afterwards.
  toast->show();
  QCoreApplication::processEvents();
  const QImage shot = app.grab().toImage();
  // The child covers x 10 to 59 and y 10 to 29, so (20, 20) lies inside it and (150, 80) outside.
  EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::green));
  EXPECT_FALSE(app.overlay()->isHidden());
  // Elsewhere the overlay takes no input.
  EXPECT_FALSE(app.overlay()->mask().contains(QPoint(150, 80)));
  // Hit testing must agree with the mask: a click there goes to what lies below the overlay.
  EXPECT_EQ(app.childAt(150, 80) == app.overlay(), false);
}

TEST_F(RootViewTest, QtsOwnDialogsSpeakTheModulesLanguage) {
  launch("video");
  vorna::MyApp app(store());
  // The buttons of a message box, such as the question before a saved
  // picture replaces a file.
  QMessageBox box(QMessageBox::Question, QString(),
                  vorna::ImageUtil::kReplaceQuestion.arg("cat.png"),
                  QMessageBox::Yes | QMessageBox::No);
  box.show();
  QCoreApplication::processEvents();
  struct Case {
    QMessageBox::StandardButton button;
    const char* english;
  };
  for (const Case& c : {Case{QMessageBox::Yes, "&Yes"}, Case{QMessageBox::No, "&No"}}) {
    SCOPED_TRACE(c.english);
    ASSERT_NE(box.button(c.button), nullptr);
    const QString text = box.button(c.button)->text();
    EXPECT_NE(text, QString(c.english));
    // One character above 0x2E80, where the Chinese characters lie, is enough, as a translated
    // label may still hold a Latin shortcut letter.
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar ch) {
      return ch.unicode() > 0x2E80;
    })) << text.toStdString();
  }
  // Pictures are written only when the variable names a directory; the checks do not depend on it.
  if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
    box.grab().save(QString(dir) + "/replace_question.png");
  // The save-file dialog's own texts.
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Save As"), QString("Save As"));
  QFileDialog dialog(nullptr, QString(), QString(), QString());
  // A native dialog takes its texts from the system; only Qt's own uses the translations under
  // test.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.resize(640, 400);
  dialog.show();
  QCoreApplication::processEvents();
  if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
    dialog.grab().save(QString(dir) + "/save_dialog.png");
}

TEST_F(RootViewTest, ImageWidgetTintsVectorsOnly) {
  QTemporaryDir dir;
  const QString svg = dir.filePath("square.svg");
  QFile file(svg);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
             R"(<rect x="0" y="0" width="16" height="16" fill="#ff0000"/></svg>)");
  // Closing flushes the text to disk before the widget reads the file.
  file.close();
  const QString png = dir.filePath("square.png");
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(png));

  const QImage tinted = vorna::ImageWidget(32, 32, svg, QColor(Qt::white)).render();
  EXPECT_EQ(tinted.size(), QSize(32, 32));
  EXPECT_EQ(tinted.pixelColor(16, 16), QColor(Qt::white));
  // A second pixel near the corner shows that the 16 by 16 square was scaled to the full 32 by 32
  // and tinted throughout.
  EXPECT_EQ(tinted.pixelColor(1, 30), QColor(Qt::white));
  const QImage plain = vorna::ImageWidget(32, 32, png, QColor(Qt::white)).render();
  // The same tint is given for the bitmap, yet its own red stays.
  EXPECT_EQ(plain.pixelColor(16, 16), QColor(Qt::red));
}

TEST_F(RootViewTest, FrostedGlassRoundsItsCornersAndDrawsItsBorderWhenAsked) {
  for (const bool border : {true, false}) {
    SCOPED_TRACE(border);
    Solid backdrop(Qt::black);
    backdrop.resize(120, 80);
    // The backdrop is the parent, so it draws the glass in its grab and deletes it at the end of
    // the pass.
    auto* glass = new vorna::FrostedGlass(nullptr, 12, border, false, std::nullopt, &backdrop);
    glass->setGeometry(10, 10, 100, 60);
    const QImage shot = backdrop.grab().toImage();
    // Each corner pixel lies outside the rounding: the black backdrop shows.
    for (const QPoint corner : {QPoint(10, 10), QPoint(109, 10), QPoint(10, 69), QPoint(109, 69)})
      EXPECT_EQ(shot.pixelColor(corner), QColor(Qt::black)) << corner.x() << "," << corner.y();
    const QColor inside = shot.pixelColor(60, 40);
    // Over black, the panel's colour at 80 percent leaves 0.8 of each channel: 31 becomes 24.8 and
    // 38 becomes 30.4. The tolerance of 2 takes up rounding.
    EXPECT_NEAR(inside.red(), 0x1F * 0.8, 2);
    EXPECT_NEAR(inside.blue(), 0x26 * 0.8, 2);
    // The edge midpoint shows the border only with the flag.
    const QColor edge = shot.pixelColor(60, 10);
    if (border) {
      EXPECT_GT(edge.red(), inside.red());
    } else {
      EXPECT_EQ(edge, inside);
    }
  }
}

// Stands in for the system cursor: the position is fixed, and moves are recorded without moving
// anything.
class FakeRootCursor : public vorna::CursorSeam {
 public:
  QPoint pos() const override {
    ++reads;
    return {40, 30};
  }
  void setPos(QPoint position) override { moves.push_back(position); }
  mutable int reads = 0;
  std::vector<QPoint> moves;
};

TEST_F(RootViewTest, FixedMouseRegionReappliesTheHiddenCursorOnceOnWindows) {
  auto cursor = std::make_shared<FakeRootCursor>();
  vorna::CursorSeam::setInstance(cursor);
  {
    // The override lasts to the end of this block; the region built after it runs without it.
    tulo::ScopedPlatformOverride windows(tulo::Platform::Windows);
    vorna::FixedMouseRegion region({}, new QWidget);
    region.build(Qt::BlankCursor);
    clock.advance(50ms);
    region.build(Qt::BlankCursor);
    clock.advance(50ms);
    // Two builds with the hidden cursor, 50 ms apart, end in one move, and it goes to the position
    // the cursor already has, so the pointer does not jump.
    EXPECT_THAT(cursor->moves, ElementsAre(QPoint(40, 30)));
    clock.advance(200ms);
    EXPECT_EQ(cursor->moves.size(), 1u);
    region.build(Qt::ArrowCursor);
    clock.advance(200ms);
    // A visible cursor needs no such move, so the count stays at 1.
    EXPECT_EQ(cursor->moves.size(), 1u);
    EXPECT_EQ(region.cursor().shape(), Qt::ArrowCursor);
  }
  vorna::FixedMouseRegion linux({}, new QWidget);
  linux.build(Qt::BlankCursor);
  clock.advance(200ms);
  EXPECT_EQ(cursor->moves.size(), 1u);
  EXPECT_EQ(linux.cursor().shape(), Qt::BlankCursor);
  // The fixture does not reset the cursor seam, so the test has to.
  vorna::CursorSeam::setInstance(nullptr);
}

TEST_F(RootViewTest, IdleHidesTheBarsThreeSecondsAfterTheLastHandledActivity) {
  auto& idle = vorna::useIdle();
  store().appState.video.isPlaying = true;
  store().appState.video.hoverOff = true;
  // The recording store keeps hoverOff true, so every handled activity
  // dispatches: every other one of ten, 100 ms apart.
  for (int i = 0; i < 10; ++i) {
    idle.onEvent();
    EXPECT_TRUE(idle.timerActive());
    clock.advance(100ms);
  }
  // Events come at 0 to 900 ms and those at 0, 200, 400, 600 and 800 are handled, which makes
  // five.
  EXPECT_THAT(toolbarActions(), ElementsAre(false, false, false, false, false));
  store().actions.clear();
  store().appState.video.hoverOff = false;
  // The last handled one came at 800 ms; it is 1000 ms now.
  clock.advance(2799ms);
  EXPECT_FALSE(idle.hoverOff());
  clock.advance(1ms);
  EXPECT_TRUE(idle.hoverOff());
  EXPECT_THAT(toolbarActions(), ElementsAre(true));
}

TEST_F(RootViewTest, IdleWhilePausedHoldOnAndLeaving) {
  auto& idle = vorna::useIdle();
  store().appState.video.isPlaying = false;
  store().appState.video.hoverOff = false;
  idle.onEvent();
  // The full three seconds pass, but a paused video keeps its bars.
  clock.advance(3000ms);
  EXPECT_FALSE(idle.hoverOff());
  EXPECT_TRUE(toolbarActions().empty());

  store().appState.video.isPlaying = true;
  // Moves past the throttle, so that the next activity is handled and not dropped.
  clock.advance(1000ms);
  idle.onEvent();
  // Cancels the pending hide: even 60 s later nothing has been dispatched.
  idle.holdOn();
  clock.advance(60s);
  EXPECT_FALSE(idle.hoverOff());
  EXPECT_TRUE(toolbarActions().empty());

  // Setting the flag directly works without the timer and dispatches at once.
  idle.setHoverOff(true);
  EXPECT_TRUE(idle.hoverOff());
  EXPECT_THAT(toolbarActions(), ElementsAre(true));
}

}  // namespace
