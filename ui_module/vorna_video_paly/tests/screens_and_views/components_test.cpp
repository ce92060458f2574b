// The loading ring, the pop-overs, the scroll-to-row list and the clickable
// base of the controls, under the offscreen platform on the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <numbers>

#include "player_window.h"
#include "recording_startup.h"
#include "tulo/manual_clock.h"
#include "vorna_video_paly/component/fixed_mouse_region.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/loading/loading.h"
#include "vorna_video_paly/component/popover/pop_menu.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/scroll_to_item/scroll_to_index.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/my_app.h"

namespace {

using namespace std::chrono_literals;

// A view of a fixed size in one colour.
class Block : public QWidget {
 public:
  // The constructor resizes to `size` and sizeHint() gives the same value, so the block measures
  // the same whether it is placed by hand or sized by its hint.
  Block(QSize size, QColor colour) : m_size(size), m_colour(colour) { resize(size); }
  QSize sizeHint() const override { return m_size; }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

 private:
  QSize m_size;
  QColor m_colour;
};

// sendEvent() runs the widget's handlers before it returns, so a test can check the result on the
// next line. The system pointer stays where it is: code that asks for the cursor's position does
// not see this move.
void enter(QWidget* widget) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(widget, &event);
}
void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &event);
}

class ComponentsTest : public ::testing::Test {
 protected:
  // Declared before clockScope, which is built from it. Members are destroyed in reverse order, so
  // the scope ends while the clock still exists.
  tulo::ManualClock clock;
  tulo::ScopedClock clockScope{clock};
};

// --- Loading -------------------------------------------------------------

TEST_F(ComponentsTest, LoadingRunsItsRingOnlyWhileVisible) {
  vorna::Loading::Config config;
  config.text = "加载中";
  vorna::Loading loading(config);
  loading.resize(120, 120);
  // A default config is not visible: the widget hides itself and must leave no timer waiting on
  // the clock.
  EXPECT_TRUE(loading.isHidden());
  EXPECT_FALSE(loading.isAnimating());
  EXPECT_EQ(clock.pendingTimerCount(), 0u);

  config.visible = true;
  loading.setConfig(config);
  EXPECT_FALSE(loading.isHidden());
  EXPECT_TRUE(loading.isAnimating());
  EXPECT_DOUBLE_EQ(loading.startAngle(), 0);
  // One turn takes 1200 ms. After 300 ms the angle is a quarter turn, π/2; 900 ms more completes
  // the turn and the angle wraps to 0 instead of growing to 2π; another 600 ms gives π.
  clock.advance(300ms);
  EXPECT_NEAR(loading.startAngle(), std::numbers::pi / 2, 1e-9);
  clock.advance(900ms);
  EXPECT_NEAR(loading.startAngle(), 0, 1e-9);
  clock.advance(600ms);
  EXPECT_NEAR(loading.startAngle(), std::numbers::pi, 1e-9);
  EXPECT_EQ(loading.ring()->size(), QSize(40, 40));
  // A 40 px ring centred in 120 px runs from 40 to 79, so both centres come out at 59 in QRect's
  // integer arithmetic.
  EXPECT_EQ(loading.ring()->geometry().center(), loading.rect().center());

  config.visible = false;
  loading.setConfig(config);
  EXPECT_TRUE(loading.isHidden());
  EXPECT_FALSE(loading.isAnimating());
  // Hiding has to stop the animation as well, otherwise its timer would go on ticking for a ring
  // nobody sees.
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(ComponentsTest, LoadingRingFillsTheSmallerSideFromTheTopLeft) {
  // The square area fixes the normal case; in the 40 × 30 one the ring must shrink to 30 px and
  // stay at the top left, not move to the middle of the width.
  for (const QSize area : {QSize(40, 40), QSize(40, 30)}) {
    SCOPED_TRACE(area.height());
    QImage image(area, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    vorna::internal::LoadingInsidePainter ring;
    ring.ringColour = Qt::red;
    ring.paint(painter, QSizeF(area));
    // The painter is ended before the pixels are read, so that everything it drew has reached the
    // image.
    painter.end();
    // The extent of the drawn pixels.
    QRect drawn;
    // Uniting with a null QRect gives the other rectangle, so `drawn` starts empty and grows to
    // the smallest box around each pixel that is no longer black.
    for (int y = 0; y < area.height(); ++y)
      for (int x = 0; x < area.width(); ++x)
        if (image.pixelColor(x, y) != QColor(Qt::black)) drawn |= QRect(x, y, 1, 1);
    const int d = std::min(area.width(), area.height());
    EXPECT_EQ(drawn, QRect(0, 0, d, d));
    // The white arc starts at angle 0: the right-hand middle of the ring.
    const QColor arc = image.pixelColor(d - 3, d / 2 + 2);
    // The ring colour is pure red, with no green in it, so a high green value here can come only
    // from the white arc. For d = 40 the sample is (37, 22), just below the middle on the right.
    EXPECT_GT(arc.green(), 200);
    // The left-hand middle, half a turn away, is still plain ring colour: much red, little green.
    // The arc must not reach that far.
    EXPECT_GT(image.pixelColor(3, d / 2).red(), 200);
    EXPECT_LT(image.pixelColor(3, d / 2).green(), 60);
  }
  vorna::internal::LoadingInsidePainter a, b;
  // The painter is compared with the previous one: equal values need no new frame, and a change of
  // the angle alone is enough to ask for one.
  EXPECT_FALSE(b.shouldRepaint(a));
  b.startAngle = 1;
  EXPECT_TRUE(b.shouldRepaint(a));
}

// --- Popover -------------------------------------------------------------

class PopoverTest : public ComponentsTest {
 protected:
  PopoverTest() {
    (void)vorna::store();
    // The window is created but not shown. The tests that need a shown window call show()
    // themselves; the others work on geometry, sent events and grabs.
    app = app_test::openPlayerWindow(*stores.store(), {600, 400}, app_test::WindowShown::no);
    host = new QWidget(app.get());
    host->setGeometry(app->rect());
    // The overlay must stay above the host, or the host's views would cover the panel that opens
    // in the overlay.
    host->stackUnder(app->overlay());
    vorna::Popover::Config config;
    // The blue trigger and the red content can be told apart by a single pixel of a grab.
    config.trigger = new Block({40, 30}, Qt::blue);
    config.content = new Block({100, 60}, Qt::red);
    config.right = -10;
    config.bottom = 58;
    config.onShow = [this] { ++shows; };
    config.onHide = [this] { ++hides; };
    popover = new vorna::Popover(std::move(config), host);
    popover->move(300, 300);
  }
  // Stands for a parent rebuilding with a new `show` flag. The config starts from scratch, so the
  // offsets and both callbacks are given again, while trigger and content stay unset.
  void rebuild(bool show) {
    vorna::Popover::Config config;
    config.right = -10;
    config.bottom = 58;
    config.show = show;
    config.onShow = [this] { ++shows; };
    config.onHide = [this] { ++hides; };
    popover->setConfig(std::move(config));
  }

  // The store and the screen factory come before the window that is opened on them, so that the
  // window is destroyed first. `host` and `popover` are plain pointers to widgets that live in the
  // window's parent chain.
  app_test::StoreScope stores;
  app_test::ScreenFactoryScope screens;
  std::unique_ptr<vorna::MyApp> app;
  QWidget* host = nullptr;
  vorna::Popover* popover = nullptr;
  int shows = 0;
  int hides = 0;
};

TEST_F(PopoverTest, HoverOpensThePanelInTheOverlayBesideTheTrigger) {
  enter(popover);
  // onShow runs as the pointer enters, before the opening animation has moved.
  EXPECT_EQ(shows, 1);
  clock.advance(300ms);
  EXPECT_DOUBLE_EQ(popover->value(), 1.0);
  QWidget* panel = popover->panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->parentWidget(), app->overlay());
  // Right edge 10 px beyond the trigger's, bottom edge 58 px above its bottom.
  EXPECT_EQ(panel->geometry(),
            QRect(QPoint(300 + 40 + 10 - 100, 300 + 30 - 58 - 60), QSize(100, 60)));
  const QImage shot = app->grab().toImage();
  // At value 1 the panel has full opacity, so its centre shows the exact content colour with
  // nothing mixed in. The trigger, sampled at its own middle, must stay uncovered.
  EXPECT_EQ(shot.pixelColor(panel->geometry().center()), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(320, 315), QColor(Qt::blue));
}

TEST_F(PopoverTest, MovingOntoThePanelWithin200MsKeepsItOpen) {
  enter(popover);
  clock.advance(300ms);
  leave(popover);
  // Leaving starts a 200 ms wait. Entering the panel after 150 ms has to cancel it; the following
  // 500 ms would be long enough for both the wait and the 300 ms close.
  clock.advance(150ms);
  enter(popover->panel());
  clock.advance(500ms);
  EXPECT_DOUBLE_EQ(popover->value(), 1.0);
  EXPECT_EQ(hides, 0);
  // Entering the panel reports onShow again although the panel was already open, so the callback
  // counts pointer entries and not openings.
  EXPECT_EQ(shows, 2);
}

TEST_F(PopoverTest, Leaving200MsClosesOver300MsFadingBeforeItShrinks) {
  enter(popover);
  clock.advance(300ms);
  leave(popover);
  clock.advance(199ms);
  EXPECT_DOUBLE_EQ(popover->value(), 1.0);
  clock.advance(1ms);
  // onHide runs when the wait ends and the close begins, not when the panel has gone.
  EXPECT_EQ(hides, 1);
  // 150 ms into the close: half shrunk, fully faded.
  clock.advance(150ms);
  // Opacity follows clamp(-1.6 + 2.6 × value, 0, 1). At 0.5 that is -0.3, held at 0, so the panel
  // is invisible while still half its size.
  EXPECT_NEAR(popover->value(), 0.5, 0.01);
  EXPECT_DOUBLE_EQ(popover->panelOpacity(), 0.0);
  // 60 ms in: scaled to 0.8, opacity about 0.48.
  popover->pointerEntered();
  // Entering in the middle of the close turns the animation round; 300 ms is enough to be fully
  // open again from any value.
  clock.advance(300ms);
  popover->pointerLeft();
  // 200 ms of waiting plus 60 ms of closing: the value is 1 - 60 / 300 = 0.8 and the opacity -1.6
  // + 2.6 × 0.8 = 0.48.
  clock.advance(260ms);
  EXPECT_NEAR(popover->value(), 0.8, 0.01);
  EXPECT_NEAR(popover->panelOpacity(), 0.48, 0.03);
  // Together with the 260 ms before, this makes 500 ms, the wait and the whole close. The panel
  // object still exists afterwards and is merely hidden.
  clock.advance(240ms);
  EXPECT_DOUBLE_EQ(popover->value(), 0.0);
  EXPECT_TRUE(popover->panel()->isHidden());
  // 2.6 × 0.615 is 1.599, a hair below 1.6, so this value sits right at the lower bend of the
  // curve, where the clamp still gives 0.
  EXPECT_DOUBLE_EQ(vorna::Popover::opacityOf(0.615),
                   0.0 + std::clamp(-1.6 + 2.6 * 0.615, 0.0, 1.0));
  EXPECT_DOUBLE_EQ(vorna::Popover::opacityOf(1.0), 1.0);
}

TEST_F(PopoverTest, ARebuildWithTheShowFlagOffClosesItUnderThePointer) {
  rebuild(true);
  clock.advance(300ms);
  EXPECT_DOUBLE_EQ(popover->value(), 1.0);
  // Opening by the flag does not count as a pointer entry, so onShow stays silent.
  EXPECT_EQ(shows, 0);
  enter(popover->panel());
  rebuild(false);
  // There is no 200 ms wait on this path: 300 ms, the animation alone, is enough to close. hover()
  // still reports the pointer, so the flag wins over it without clearing it.
  clock.advance(300ms);
  EXPECT_DOUBLE_EQ(popover->value(), 0.0);
  EXPECT_TRUE(popover->hover());
}

TEST_F(PopoverTest, APendingCloseFindsADisposedPopoverGone) {
  enter(popover);
  clock.advance(300ms);
  leave(popover);
  delete popover;
  // The close would have been due at 200 ms and finished at 500 ms. Had the timer outlived the
  // popover, its callback would have run on a deleted object or counted a hide.
  clock.advance(500ms);
  EXPECT_EQ(hides, 0);
  EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(PopoverTest, ThePointerMovingOverTheWindowOpensAndClosesThePanel) {
  app->show();
  // Moves are sent to the QWindow here, and Qt works out enter and leave for the widgets itself.
  // That needs a window which is really exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
  QWindow* window = app->windowHandle();
  // The system pointer follows the moves, as Qt reads it for the hover of
  // views that appear.
  const auto moveTo = [window](QPoint point) {
    QCursor::setPos(window->mapToGlobal(point));
    QTest::mouseMove(window, point);
  };
  moveTo(QPoint(10, 10));
  moveTo(QPoint(320, 315));
  EXPECT_TRUE(popover->hover());
  clock.advance(300ms);
  ASSERT_TRUE(popover->panel());
  const QRect panel = popover->panel()->geometry();
  // Over the gap between trigger and panel for 100 ms, then onto the panel.
  moveTo(QPoint(320, 290));
  // The point at y = 290 lies between the panel's bottom edge at 272 and the trigger's top at 300.
  // Since 100 ms is less than the 200 ms wait, the panel is still open when the pointer arrives.
  clock.advance(100ms);
  moveTo(panel.center());
  EXPECT_TRUE(popover->hover());
  clock.advance(400ms);
  EXPECT_DOUBLE_EQ(popover->value(), 1.0);
  moveTo(QPoint(10, 10));
  // 200 ms of waiting and 300 ms of closing, after the pointer has left trigger and panel alike.
  clock.advance(500ms);
  EXPECT_DOUBLE_EQ(popover->value(), 0.0);
  EXPECT_EQ(hides, 1);
}

// --- PopMenu -------------------------------------------------------------

class FakeCursor : public vorna::CursorSeam {
 public:
  QPoint pos() const override { return position; }
  // A global position. The default is off the screen's origin, so a test that does not call
  // pointAt() has the pointer over no view of the window.
  QPoint position{-100, -100};
};

class PopMenuTest : public PopoverTest {
 protected:
  PopMenuTest() {
    // Data members are initialised before the constructor's body runs, so `cursor` already holds
    // the fake. The destructor takes it out again, so it does not stay installed for the next
    // test.
    vorna::CursorSeam::setInstance(cursor);
    anchorView = new Block({50, 20}, Qt::green);
    anchorView->setParent(host);
    anchorView->move(100, 80);
    // setParent() leaves a widget hidden, so it must be shown explicitly; the menu refuses a
    // hidden anchor.
    anchorView->show();
    anchor.attach(anchorView);
    // Laid out: the window is shown.
    app->show();
    QCoreApplication::processEvents();
  }
  ~PopMenuTest() override { vorna::CursorSeam::setInstance(nullptr); }
  // The pointer at `point` of the window.
  void pointAt(QPoint point) { cursor->position = app->mapToGlobal(point); }

  std::shared_ptr<FakeCursor> cursor = std::make_shared<FakeCursor>();
  QWidget* anchorView = nullptr;
  vorna::GlobalKey anchor;
};

TEST_F(PopMenuTest, PopPlacesTheViewFromTheAnchorAndReplacesTheOneBefore) {
  vorna::PopMenu menu(host);
  vorna::PopMenu::PopArgs below;
  below.top = 12;
  // The anchor is 50 × 20 at (100, 80). The 6 shifts the view right to x = 106, and a `top` alone
  // counts from the anchor's lower edge: 80 + 20 + 12 = 112.
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 6, below);
  // QPointer turns null if the view is deleted, so the loop below can look at `first` without
  // touching a dead object.
  QPointer<QWidget> first = menu.entry();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parentWidget(), app->overlay());
  EXPECT_EQ(first->geometry(), QRect(106, 80 + 20 + 12, 80, 40));
  EXPECT_EQ(app->grab().toImage().pixelColor(140, 130), QColor(Qt::red));

  struct Case {
    std::optional<double> top, bottom;
    QRect expected;
  };
  // With a `bottom`, distances count from the window's edges instead: 400 - 30 - 40 = 330. Both
  // together stretch the view, 400 - 50 - 100 = 250 high in place of its own 40. With neither, it
  // sits at the top of the window. The x stays the anchor's in each case.
  const Case cases[] = {{std::nullopt, 30, QRect(100, 400 - 30 - 40, 80, 40)},
                        {50, 100, QRect(100, 50, 80, 250)},
                        {std::nullopt, std::nullopt, QRect(100, 0, 80, 40)}};
  for (const auto& c : cases) {
    vorna::PopMenu::PopArgs args;
    args.top = c.top;
    args.bottom = c.bottom;
    menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 0, args);
    EXPECT_EQ(menu.entry()->geometry(), c.expected);
    // The replaced view may be deleted at once or a little later; in both cases it must already be
    // out of the overlay.
    EXPECT_TRUE(first.isNull() || first->parentWidget() == nullptr);
    EXPECT_EQ(app->overlay()->findChildren<QWidget*>("PopMenuEntry").size(), 1);
  }
}

TEST_F(PopMenuTest, HideKeepsTheViewUnderThePointerUnlessToldToIgnoreIt) {
  vorna::PopMenu menu(host);
  int enters = 0, exits = 0;
  vorna::PopMenu::PopArgs args;
  args.top = 0;
  args.onEnter = [&] { ++enters; };
  args.onExit = [&] { ++exits; };
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 0, args);
  enter(menu.entry());
  EXPECT_EQ(enters, 1);
  // The pointer has entered the view, so a plain hide() leaves it in place.
  menu.hide();
  ASSERT_TRUE(menu.entry());
  // A leave while the pointer is still inside the view's rectangle.
  pointAt({120, 110});
  // The view covers (100, 100) to (180, 140), so the faked pointer at (120, 110) is inside. The
  // menu checks the position against the rectangle and ignores such a leave, onExit included.
  leave(menu.entry());
  ASSERT_TRUE(menu.entry());
  EXPECT_EQ(exits, 0);
  menu.hide(true);
  EXPECT_EQ(menu.entry(), nullptr);
}

TEST_F(PopMenuTest, LeavingTheViewRemovesItAndRunsOnExit) {
  vorna::PopMenu menu(host);
  int exits = 0;
  vorna::PopMenu::PopArgs args;
  args.top = 0;
  args.onExit = [&] { ++exits; };
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 0, args);
  enter(menu.entry());
  // The cursor is moved out before the leave is sent, because the menu reads the position while it
  // handles that event.
  pointAt({300, 300});
  leave(menu.entry());
  EXPECT_EQ(menu.entry(), nullptr);
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(menu.pointerInside());
}

TEST_F(PopMenuTest, AnUnknownOrUnlaidAnchorShowsNothing) {
  vorna::PopMenu menu(host);
  // Puts a view on screen first, so that the next call also shows that the old view goes even when
  // the new one cannot be placed.
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 0);
  ASSERT_TRUE(menu.entry());
  vorna::GlobalKey unknown;
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), unknown, 0);
  EXPECT_EQ(menu.entry(), nullptr);
  // The key still has its widget here, but a hidden widget offers no place to put the menu.
  anchorView->hide();
  menu.pop(std::make_unique<Block>(QSize(80, 40), Qt::red), anchor, 0);
  EXPECT_EQ(menu.entry(), nullptr);
  EXPECT_TRUE(app->overlay()->findChildren<QWidget*>("PopMenuEntry").isEmpty());
  EXPECT_STREQ(vorna::PopMenu::kNoBoxMessage, "PopMenu entry is not  RenderBox");
}

// --- ScrollToIndex ------------------------------------------------------

class ScrollToIndexTest : public ComponentsTest {
 protected:
  void makeList(int rows, bool keyed = true) {
    vorna::ScrollToIndex::Config config;
    for (int i = 0; i < rows; ++i)
      config.rows.push_back(std::make_shared<vorna::ScrollToIndexBaseObject>());
    // The fixture keeps its own shared pointers to the rows, because `config` is moved into the
    // list while the builder and the tests still need the keys.
    records = config.rows;
    config.builder = [this, keyed](int i) -> QWidget* {
      auto* row = new QLabel(QString("row %1").arg(i));
      // The key is what ties a record to its widget. Left out, the list shows the same rows, but
      // the controller has no widget to look for.
      if (keyed) records[i]->key().attach(row);
      return row;
    };
    // 20 rows make 960 px of content, while the widget is 240 px high, so there is room to scroll.
    config.rowHeight = 48;
    config.controller = &controller;
    list = std::make_unique<vorna::ScrollToIndex>(std::move(config));
    list->resize(200, 240);
    list->show();
    QCoreApplication::processEvents();
  }

  // Declared before `list`, which holds a pointer to it, so the list is destroyed first.
  vorna::ScrollToIndexController controller;
  std::vector<std::shared_ptr<vorna::ScrollToIndexBaseObject>> records;
  std::unique_ptr<vorna::ScrollToIndex> list;
};

TEST_F(ScrollToIndexTest, ToAnimatesTheRowToTheTopIn500Ms) {
  makeList(20);
  controller.to(3);
  EXPECT_EQ(list->offset(), 0);
  // Half of the 500 ms covers half of the way to row 3: 3 × 48 = 144, so about 72. The tolerance
  // takes up a last tick that falls short of 250 ms.
  clock.advance(250ms);
  // The offset follows the 16 ms animation ticks.
  EXPECT_NEAR(list->offset(), 72, 4);
  clock.advance(250ms);
  EXPECT_EQ(list->offset(), 144);
  // Checks the result from the other side: the row's own widget must stand at the viewport's upper
  // edge.
  EXPECT_EQ(records[3]->key().currentWidget()->mapTo(list->viewport(), QPoint(0, 0)).y(), 0);
  // From there, row 1 goes back up.
  controller.to(1);
  clock.advance(500ms);
  EXPECT_EQ(list->offset(), 48);
}

TEST_F(ScrollToIndexTest, IndexesOutsideTheListDoNothingAndTheEndStopsTheScroll) {
  makeList(20);
  // 20 is the first index past the last row, and -1 lies just before the first.
  for (const int index : {20, -1}) {
    controller.to(index);
    clock.advance(500ms);
    EXPECT_EQ(list->offset(), 0) << index;
  }
  controller.to(19);
  clock.advance(500ms);
  // Row 19 starts at 912, but the content ends before it could reach the top. The offset stops at
  // 960 less the viewport's height.
  EXPECT_EQ(list->offset(), 20 * 48 - list->viewport()->height());
  EXPECT_EQ(list->offset(), list->verticalScrollBar()->maximum());
}

TEST_F(ScrollToIndexTest, ARowWithoutItsKeyIsNotScrolledToAndPrintsTheDiagnostic) {
  makeList(20, false);
  // Static because a message handler is a plain function pointer, so the lambda cannot capture. It
  // is cleared for the case that the test runs more than once in a process.
  static QStringList printed;
  printed.clear();
  auto previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { printed << text; });
  controller.to(5);
  // The handler goes back before the clock moves, so the diagnostic has to be printed by to()
  // itself.
  qInstallMessageHandler(previous);
  clock.advance(500ms);
  EXPECT_EQ(list->offset(), 0);
  EXPECT_THAT(printed, ::testing::Contains(QString(vorna::ScrollToIndex::kNoKeyMessage)));
}

TEST_F(ScrollToIndexTest, AnUnboundControllerDoesNothing) {
  makeList(20);
  // After dispose() the controller no longer reaches the list, and to() must pass quietly. A
  // second controller bound through setConfig() then takes over the same list.
  controller.dispose();
  controller.to(3);
  clock.advance(500ms);
  EXPECT_EQ(list->offset(), 0);
  vorna::ScrollToIndexController other;
  vorna::ScrollToIndex::Config config;
  // The same records serve again; the builder attaches their keys to the new labels, or to(2)
  // would find no row.
  config.rows = records;
  config.builder = [this](int i) -> QWidget* {
    auto* row = new QLabel(QString("row %1").arg(i));
    records[i]->key().attach(row);
    return row;
  };
  config.controller = &other;
  list->setConfig(std::move(config));
  QCoreApplication::processEvents();
  other.to(2);
  clock.advance(500ms);
  EXPECT_EQ(list->offset(), 96);
}

// --- TapButton -----------------------------------------------------------

// A window holding a 40 × 20 button at (10, 10) and a view beside it that
// takes the keyboard focus as the video screen does; it counts the presses
// and keys that come up to it.
class TapHost : public QWidget {
 public:
  TapHost() {
    resize(200, 100);
    screen = new QWidget(this);
    // The focus tests need one widget that accepts the keyboard, to prove that the button beside
    // it does not take it.
    screen->setFocusPolicy(Qt::StrongFocus);
    screen->setGeometry(100, 0, 100, 100);
    button = new vorna::TapButton([this] { ++taps; }, this);
    button->setGeometry(10, 10, 40, 20);
  }
  int taps = 0;
  int presses = 0;
  std::vector<int> keys;
  QWidget* screen;
  vorna::TapButton* button;

 protected:
  // A press gets here only if the child under the pointer did not accept it.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  // The plain QWidget `screen` ignores keys, and Qt then offers them to the parent, which is this
  // window.
  void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

void pointer(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  // Qt reports the buttons held after the event: a release no longer includes its own button, and
  // a move has none as its cause.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
  QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &event);
}

TEST(TapButtonTest, ALeftPressAndReleaseInsideIsOneTapAndThePressStaysWithTheButton) {
  struct Step {
    QEvent::Type type;
    QPoint at;
    Qt::MouseButton button = Qt::LeftButton;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int taps;
    int pressesBelow;
  };
  // Positions are in the button's own coordinates. The button is 40 × 20, so (20, 10) is its
  // middle and (60, 10) lies 20 px past the right edge.
  const QPoint in(20, 10);
  const QPoint out(60, 10);
  const Case cases[] = {
      {"click", {{QEvent::MouseButtonPress, in}, {QEvent::MouseButtonRelease, in}}, 1, 0},
      {"released outside",
       {{QEvent::MouseButtonPress, in}, {QEvent::MouseButtonRelease, out}},
       0,
       0},
      {"out and back in",
       {{QEvent::MouseButtonPress, in},
        {QEvent::MouseMove, out},
        {QEvent::MouseMove, in},
        {QEvent::MouseButtonRelease, in}},
       1,
       0},
      {"right button",
       {{QEvent::MouseButtonPress, in, Qt::RightButton},
        {QEvent::MouseButtonRelease, in, Qt::RightButton}},
       0,
       0},
      {"a release alone", {{QEvent::MouseButtonRelease, in}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case, so the counters start at 0 and no pressed state carries over.
    TapHost host;
    for (const Step& step : c.steps) {
      // Moves carry the held button, as the window system's do.
      if (step.type == QEvent::MouseMove) {
        QMouseEvent move(QEvent::MouseMove, QPointF(step.at),
                         host.button->mapToGlobal(QPointF(step.at)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(host.button, &move);
        continue;
      }
      pointer(host.button, step.type, step.at, step.button);
    }
    EXPECT_EQ(host.taps, c.taps);
    // The right press gives no tap, yet it must not fall through to the window either.
    EXPECT_EQ(host.presses, c.pressesBelow);
    EXPECT_FALSE(host.button->isDown());
  }
}

TEST(TapButtonTest, IsDownWhilePressedAndAnActionMayDeleteIt) {
  TapHost host;
  pointer(host.button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
  EXPECT_TRUE(host.button->isDown());
  QPointer<vorna::TapButton> button = host.button;
  // The action deletes the button from within its own release handler, so that handler may not
  // touch the object once the action has run.
  button->setOnTap([&button] { delete button.data(); });
  pointer(button, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton);
  EXPECT_TRUE(button.isNull());
}

TEST(TapButtonTest, NeverTakesTheFocusSoTabThenSpaceAndTheOtherKeysReachTheWindow) {
  TapHost host;
  EXPECT_EQ(host.button->focusPolicy(), Qt::NoFocus);
  host.show();
  // focusWidget() is null unless a window of the application is active, so activation comes before
  // setFocus().
  QApplication::setActiveWindow(&host);
  host.screen->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), host.screen);
  QTest::mouseClick(host.button, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(host.taps, 1);
  EXPECT_EQ(QApplication::focusWidget(), host.screen);

  // Tab finds no control to stop at (it goes on to the window): the screen
  // keeps the keyboard, and Space is the window's key, not a click of the
  // control.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), host.screen);
  for (const Qt::Key key :
       {Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Escape})
    QTest::keyClick(QApplication::focusWidget(), key);
  // Each key was sent to `screen` and came up to the window in the order typed, Tab first. The
  // button's tap count below stays at the one mouse click.
  EXPECT_EQ(host.keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Space, Qt::Key_Left, Qt::Key_Right,
                                         Qt::Key_Up, Qt::Key_Down, Qt::Key_Escape}));
  EXPECT_EQ(QApplication::focusWidget(), host.screen);
  EXPECT_EQ(host.taps, 1);
}

TEST(TapButtonTest, ItsAccessibleNameIsItsTipOrItsTextAndTheTextHasNoMnemonic) {
  vorna::TapButton button;
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  button.setToolTip("全屏");
  EXPECT_EQ(button.accessibleName(), "全屏");
  // While no name has been set by hand, the accessible name follows each change of the tip.
  button.setToolTip("退出全屏");
  EXPECT_EQ(button.accessibleName(), "退出全屏");
  button.setAccessibleName("其他");
  // After setAccessibleName() a new tip leaves the name alone.
  button.setToolTip("小窗");
  EXPECT_EQ(button.accessibleName(), "其他");

  button.setShownText("A&B");
  EXPECT_EQ(button.text(), "A&B");
  // The shown text does replace the name, even the one set by hand above.
  EXPECT_EQ(button.accessibleName(), "A&B");
  // Qt buttons read "&B" as a mnemonic and would make a shortcut from it; an empty shortcut shows
  // that the ampersand is just a character here.
  EXPECT_TRUE(button.shortcut().isEmpty());
}

}  // namespace
