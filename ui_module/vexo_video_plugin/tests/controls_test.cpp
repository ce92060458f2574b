// The seek bar's geometry and pointer handling, and the control bars over the
// scriptable player on the manual clock, driven with synthetic mouse events.

#include <gmock/gmock.h>

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QtTest/QTest>

#include "player_fixture.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/bar/control_bars.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/component/panel/tool_panel_parts.h"
#include "vexo_video_plugin/component/widgets/icon.h"
#include "vexo_video_plugin/component/widgets/slider.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vexo::Json;
using vexo::ProgressSliderBar;

// Checks the seek bar and the control bars in three layers, from plain numbers to whole widgets.
// The geometry functions are called directly. The slider is then driven alone, with its two
// callbacks collecting values. Last, the bars are mounted in a small stage, where a click or drag
// travels through the player's controller to the scripted native side and comes back as events
// that redraw the bar. The bar tests read the results from the observer's events, the click
// notifications, the script's calls and the widgets themselves, which are looked up again after a
// redraw because it may replace them.
TEST(SliderGeometry, ValueFromPositionIsClampedToTheTrack) {
  // A track inset of 2 pixels on each side leaves 100 of the 104, so 52 gives (52 - 2) / 100 of
  // 1000, which is 500. Positions in the inset, such as 1 and 103, clamp to 0 and 1000.
  EXPECT_EQ(vexo::sliderValueAt(1, 104, 1000), 0);
  EXPECT_EQ(vexo::sliderValueAt(2, 104, 1000), 0);
  EXPECT_EQ(vexo::sliderValueAt(52, 104, 1000), 500);
  EXPECT_EQ(vexo::sliderValueAt(103, 104, 1000), 1000);
}

TEST(SliderGeometry, ThumbTrackAndHalo) {
  struct Case {
    // At width 100 the thumb's centre stays between 6 and 94, and at half way it sits at 56, six
    // past the played part. The radius is 6, or 8 while dragging, with a halo 2 wider. Low bars
    // cap them: height 6 allows a radius of 3, and height 2 allows 1 and a track of 2.
    double w, h, progress;
    bool dragging;
    double thumbX, thumbR, haloR, trackHeight;
  };
  const Case cases[] = {
      {100, 20, 0.0, false, 6, 6, 8, 4},  {100, 20, 1.0, false, 94, 6, 8, 4},
      {100, 20, 0.5, true, 56, 8, 10, 4}, {100, 6, 0.0, false, 6, 3, 3, 4},
      {100, 2, 0.0, false, 6, 1, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    const auto g = vexo::sliderGeometry(c.w, c.h, c.progress, c.dragging);
    EXPECT_DOUBLE_EQ(g.thumbCentre.x(), c.thumbX);
    EXPECT_DOUBLE_EQ(g.thumbCentre.y(), c.h / 2);
    EXPECT_DOUBLE_EQ(g.thumbRadius, c.thumbR);
    EXPECT_DOUBLE_EQ(g.haloRadius, c.haloR);
    EXPECT_DOUBLE_EQ(g.track.height(), c.trackHeight);
    // The played part is a plain share of the full width and does not follow the thumb's limits:
    // at 1.0 it is 100 wide while the thumb stands at 94.
    EXPECT_DOUBLE_EQ(g.played.width(), c.progress * c.w);
  }
  EXPECT_EQ(vexo::SliderGeometry::kHaloAlpha, 1);
}

class SliderTest : public ::testing::Test {
 protected:
  tulo::ManualClock clock;
  // Declared after the clock it installs and before the slider, so the slider is built and
  // destroyed while the manual clock is in force.
  tulo::ScopedClock clockScope{clock};
  // Declared before the slider because its callbacks write here.
  std::vector<double> changes, ends;
  ProgressSliderBar slider{0, 1000, [this](double v) { changes.push_back(v); },
                           [this](double v) { ends.push_back(v); }};
  // A width of 104 gives a 100-pixel track for 1000 units, so each pixel is worth 10 and x = 27
  // means 250.
  SliderTest() { slider.resize(104, 20); }
};

TEST_F(SliderTest, ATapReportsOnceOnPressAndOnceOnRelease) {
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(27, 10));
  EXPECT_TRUE(slider.dragging());
  EXPECT_THAT(changes, ElementsAre(250));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(27, 10));
  // The release reports through the end callback alone; a second change with the same value would
  // make a tap count twice.
  EXPECT_THAT(changes, ElementsAre(250));
  EXPECT_THAT(ends, ElementsAre(250));
  EXPECT_FALSE(slider.dragging());
}

// The values follow from 10 units per pixel after the inset: x = 2 gives 0, 40 gives 380 and 77
// gives 750. The press itself counts as the first change, and the release ends with the last
// value.
TEST_F(SliderTest, AHorizontalDragReportsEachValueAndTheEnd) {
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(2, 10));
  QTest::mouseMove(&slider, QPoint(40, 11));
  QTest::mouseMove(&slider, QPoint(77, 11));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(77, 11));
  EXPECT_THAT(changes, ElementsAre(0, 380, 750));
  EXPECT_THAT(ends, ElementsAre(750));
}

TEST_F(SliderTest, ALongPressOrAVerticalDragNeverEnds) {
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(52, 10));
  // Held for two seconds, the press no longer counts as a tap, so its release must not report an
  // end, which in a bar would trigger a seek.
  clock.advance(2s);
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(52, 10));
  EXPECT_TRUE(ends.empty());
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(52, 2));
  // Moves 28 pixels down and 1 across, which makes the gesture vertical; it ends without a value,
  // yet the dragging state is still cleared.
  QTest::mouseMove(&slider, QPoint(53, 30));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(53, 30));
  EXPECT_TRUE(ends.empty());
  EXPECT_FALSE(slider.dragging());
}

TEST(Icons, ThePackageImagesLoad) {
  for (const char* name :
       {"playFilled.svg", "stopFilled.svg", "smallScreen.svg", "largeScreen.svg", "arrowback.svg",
        "player_screen_locked.svg", "player_screen_unlocked.svg"}) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A transparent start means that any white pixel found later was painted by the icon.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(vexo::paintIcon(painter, QRectF(0, 0, 32, 32), name, Qt::white)) << name;
    // Painting has to be finished before the pixels are read.
    painter.end();
    int white = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) white += image.pixelColor(x, y) == QColor(Qt::white);
    // Fully white pixels alone are counted, so soft edges do not help; more than 20 of the 1024
    // shows that a shape was drawn and not an empty image.
    EXPECT_GT(white, 20) << name;
  }
}

class BarsTest : public LumbraPlayerFixture {
 protected:
  QWidget stage;
  // The innermost of the nested providers and the place where bars are mounted, so that a bar
  // finds the configuration, the store and the click listener among its ancestors.
  vexo::WidgetConfigProvider* provider = nullptr;
  std::vector<std::string> seen;
  std::vector<vexo::ClickNotification::Kind> clicks;
  // Seeks and panel clicks are kept with their data, full-screen changes by name alone; other
  // events are left out so that exact comparisons stay short.
  vexo::VideoObserver observer = vexo::makeVideoObserver([this](const vexo::VideoStateEvent& e) {
    if (e.name == "onSeek" || e.name == "onPanelClick")
      seen.push_back(e.name + " " + e.data->toJson().dump());
    if (e.name == "onEnterFullScreen" || e.name == "onExitFullScreen") seen.push_back(e.name);
  });

  void SetUp() override {
    PlayerFixture::SetUp();
    stage.resize(320, 240);
    // The listener is outermost, so notifications raised by any bar below climb up to it. Each
    // later widget fills the one before.
    auto* listener = vexo::fillWith(&stage, new vexo::ClickNotificationListener(
                                                [this](const vexo::ClickNotification& n) {
                                                  clicks.push_back(n.kind);
                                                  return true;
                                                },
                                                nullptr));
    auto* store = vexo::fillWith(listener, new vexo::VideoStoreProvider(player->store(), nullptr));
    provider =
        vexo::fillWith(store, new vexo::WidgetConfigProvider(
                                  std::make_shared<vexo::LumbraPlayerConfig>(), player, nullptr));
    player->addVideoObserver(observer);
  }
  // startPlay() stays pending until the native side reports "initialized", so the event is sent
  // while it waits. The duration is a parameter because zero is a case of its own.
  void startPlayer(std::int64_t duration = 10'000) {
    auto out = start(player->startPlay());
    sendNative(player->controller(),
               {{"event", "initialized"}, {"duration", duration}, {"width", 64}, {"height", 36}});
    ASSERT_TRUE(out->done);
  }
  // The caller keeps the returned component to reach its content through part().
  std::shared_ptr<vexo::LumbraBaseWidget> bar(const char* id) {
    vexo::LumbraPlayerWidgetConfig node(id);
    auto component = vexo::initWidget(node, player);
    component->mount(provider);
    return component;
  }
  // Gives null both when the bar has no content at all and when the named child is absent. Look a
  // part up again after a state change, since a redraw may have replaced it.
  template <class W>
  W* part(const std::shared_ptr<vexo::LumbraBaseWidget>& component, const char* name) {
    QWidget* content = component->state()->content();
    return content ? content->findChild<W*>(name) : nullptr;
  }
  static void click(QWidget* widget) {
    // Turns a missing widget into a test failure instead of a call on a null pointer.
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
};

TEST_F(BarsTest, BeforeTheDurationTheBarsKeepOnlyAnEmptyArea) {
  for (const char* id : {"widgetFullBottomBar", "widgetFullTopBar", "widgetTopBar"}) {
    SCOPED_TRACE(id);
    auto component = bar(id);
    ASSERT_TRUE(component->state()->content());
    EXPECT_TRUE(component->state()->content()->findChildren<vexo::IconButton*>().empty());
  }
  auto mini = bar("widgetMiniBottomBar");
  // Unlike the three bars above, this one has no content at all until the duration is known, not
  // even an empty area.
  EXPECT_FALSE(mini->state()->content());
}

// A known duration of 0 differs from an unknown one: the buttons appear, but a seek bar without a
// range is left out.
TEST_F(BarsTest, ZeroDurationShowsTheBarsWithoutASeekBar) {
  startPlayer(0);
  auto full = bar("widgetFullBottomBar");
  EXPECT_TRUE(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause));
  EXPECT_FALSE(part<ProgressSliderBar>(full, vexo::bar_parts::kSlider));
  auto mini = bar("widgetMiniBottomBar");
  EXPECT_TRUE(part<vexo::IconButton>(mini, vexo::bar_parts::kFullScreen));
  EXPECT_FALSE(part<ProgressSliderBar>(mini, vexo::bar_parts::kSlider));
}

TEST_F(BarsTest, ProgressBeyondTheDurationPinsTheSeekBarAtItsEnd) {
  startPlayer(10'000);
  auto full = bar("widgetFullBottomBar");
  player->controller()->sendEvent(
      {"onProgressUpdate",
       vexo::EventData{{"position", Json(12'000)}, {"duration", Json(10'000)}}});
  auto* slider = part<ProgressSliderBar>(full, vexo::bar_parts::kSlider);
  ASSERT_TRUE(slider);
  // The slider stops at its maximum of 10 000 while the time label still shows the reported 12
  // seconds.
  EXPECT_EQ(slider->value(), 10'000);
  EXPECT_EQ(part<QLabel>(full, vexo::bar_parts::kTime)->text(), "00:12 / 00:10");
}

TEST_F(BarsTest, DraggingToTheStartFollowsPlaybackThenASeekSendsOneOnSeek) {
  startPlayer(10'000);
  auto full = bar("widgetFullBottomBar");
  auto* slider = part<ProgressSliderBar>(full, vexo::bar_parts::kSlider);
  ASSERT_TRUE(slider);
  stage.show();
  const int y = slider->height() / 2;
  player->controller()->sendEvent({"onProgressUpdate", vexo::EventData{{"position", Json(4000)}}});
  // x = 0 lies left of the track, so the drag value is 0.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(0, y));
  // The press has redrawn nothing away: the slider that holds the drag is still the one in the
  // bar.
  EXPECT_EQ(slider, part<ProgressSliderBar>(full, vexo::bar_parts::kSlider));
  // A drag value of 0 counts as no drag: the bar follows the position.
  EXPECT_EQ(slider->value(), 4000);
  m_script->clearCalls();
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(0, y));
  pump();
  EXPECT_THAT(m_script->methods(), ElementsAre("seekTo"));
  // The release does seek to 0, although the same value was treated as no drag while the button
  // was down.
  EXPECT_EQ(m_script->calls()[0].arguments["location"], 0);
  EXPECT_THAT(seen, ElementsAre(R"(onSeek {"result":"seek","position":0,"statObserver":null})"));
}

// A play state that changes under a seek drag (playback starting, a pause
// from the keyboard) leaves the slider that holds the drag in place, so its
// release seeks; the bar takes the new state after it.
TEST_F(BarsTest, ASeekDragSurvivesAPlayStateChange) {
  startPlayer(10'000);
  auto full = bar("widgetFullBottomBar");
  stage.show();
  // Becomes null if the slider is deleted, so the test can follow the widget without owning it.
  QPointer<ProgressSliderBar> slider = part<ProgressSliderBar>(full, vexo::bar_parts::kSlider);
  ASSERT_TRUE(slider);
  const int y = slider->height() / 2;
  // The points are in stage coordinates, because the mouse events are sent to the stage and have
  // to find their way to the slider.
  const QPoint from = slider->mapTo(&stage, QPoint(slider->width() / 4, y));
  const QPoint to = slider->mapTo(&stage, QPoint(slider->width() * 3 / 4, y));
  QTest::mousePress(&stage, Qt::LeftButton, {}, from);
  ASSERT_TRUE(slider->dragging());
  tulo::spawn(player->controller()->play());
  pump();
  // Carries out pending deletions now, in the middle of the drag. If the play state had replaced
  // the slider, it would be gone here and the release below would not seek.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QTest::mouseMove(&stage, (from + to) / 2);
  QTest::mouseMove(&stage, to);
  m_script->clearCalls();
  QTest::mouseRelease(&stage, Qt::LeftButton, {}, to);
  pump();
  ASSERT_EQ(m_script->callsOf("seekTo").size(), 1u);
  // Three quarters of 10 000 is 7500; the tolerance allows for the track's inset and for rounding
  // to whole pixels.
  EXPECT_NEAR(m_script->callsOf("seekTo")[0].arguments["location"].get<double>(), 7500, 600);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], ::testing::StartsWith(R"(onSeek {"result":"seek")"));
  // Flushes deletions again, so the lookups below find the rebuilt bar: the pause icon is shown
  // and the slider no longer holds a drag.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause)->name(), "stopFilled.svg");
  auto* now = part<ProgressSliderBar>(full, vexo::bar_parts::kSlider);
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->dragging());
}

TEST_F(BarsTest, FullBottomBarPlayPauseAndExit) {
  startPlayer();
  auto full = bar("widgetFullBottomBar");
  stage.show();
  EXPECT_EQ(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause)->name(), "playFilled.svg");
  // A white icon pixel: the images load.
  auto top = bar("widgetFullTopBar");
  const QImage shot = stage.grab().toImage();
  // Saves the picture for viewing when the variable is set; no check depends on it.
  if (const char* dir = std::getenv("VEXO_GRAB_DIR")) shot.save(QString(dir) + "/full_bars.png");
  int white = 0;
  // The area lies at the lower left of the 320 by 240 stage, where the bottom bar has its play
  // button.
  for (int x = 16; x < 60; ++x)
    for (int y = 190; y < 240; ++y) white += shot.pixelColor(x, y) == QColor(Qt::white);
  EXPECT_GT(white, 10);

  m_script->clearCalls();
  click(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause));
  pump();
  EXPECT_THAT(seen, ElementsAre(R"(onPanelClick {"result":"play","statObserver":null})"));
  EXPECT_THAT(m_script->methods(), ElementsAre("play"));
  EXPECT_EQ(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause)->name(), "stopFilled.svg");
  // Looked up afresh, since the first click changed the icon. The same button now pauses, and its
  // event says so.
  click(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause));
  pump();
  EXPECT_EQ(seen.back(), R"(onPanelClick {"result":"pause","statObserver":null})");

  seen.clear();
  click(part<vexo::IconButton>(full, vexo::bar_parts::kExit));
  EXPECT_THAT(seen, ElementsAre("onExitFullScreen"));
  // The top bar's back button sends the same event as the exit button, once per click.
  click(part<vexo::IconButton>(top, vexo::bar_parts::kBack));
  EXPECT_THAT(seen, ElementsAre("onExitFullScreen", "onExitFullScreen"));
}

// A title longer than the bar stays on one line, cut with an ellipsis to
// the free width.
TEST_F(BarsTest, TopBarTitlesAreCutWithAnEllipsis) {
  startPlayer();
  ASSERT_TRUE(player->store().state().videoSource);
  QString title;
  // Twenty numbered pieces make 210 characters, far more than a 320-pixel stage can show on one
  // line.
  for (int i = 0; i < 20; ++i) title += QString("chapter %1 ").arg(i);
  // Written into the store before the bars are built, so they read the long title when first
  // drawn.
  player->store().mutableState().videoSource->title = title.toStdString();
  stage.show();
  for (const char* id : {"widgetTopBar", "widgetFullTopBar"}) {
    SCOPED_TRACE(id);
    auto component = bar(id);
    // Lets the queued layout work run, because the label must know its width before the text can
    // be cut to it.
    QCoreApplication::sendPostedEvents();
    auto* label = part<QLabel>(component, vexo::bar_parts::kTitle);
    ASSERT_TRUE(label);
    // The label takes up the free width; without this check, a label squeezed to almost nothing
    // would also pass the two below.
    EXPECT_GT(label->width(), 200);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      label->parentWidget()->grab().save(QString(dir) + "/" + id + "_title.png");
  }
}

TEST_F(BarsTest, PlayPauseDoesNothingWithoutAStoreValue) {
  startPlayer();
  // The store is emptied before the bar is built. The button is still there, but with no state to
  // choose between play and pause, the click sends neither an event nor a call.
  player->store().mutableState().playerValue.reset();
  auto full = bar("widgetFullBottomBar");
  m_script->clearCalls();
  click(part<vexo::IconButton>(full, vexo::bar_parts::kPlayPause));
  pump();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(m_script->calls().empty());
}

TEST_F(BarsTest, MiniBottomBarEntersFullScreenAndRaisesTheNotification) {
  startPlayer();
  auto mini = bar("widgetMiniBottomBar");
  click(part<vexo::IconButton>(mini, vexo::bar_parts::kFullScreen));
  // One click has three effects: an event for observers, a notification for the surrounding
  // widgets and the full-screen flag in the controller's value.
  EXPECT_THAT(seen, ElementsAre("onEnterFullScreen"));
  EXPECT_THAT(clicks, ElementsAre(vexo::ClickNotification::Kind::enterFullScreen));
  EXPECT_TRUE(player->controller()->value().fullScreen);
}

TEST_F(BarsTest, CentreButtonWaitsForTheDurationAndSkipsBuffering) {
  auto centre = bar("widgetCenter");
  EXPECT_FALSE(centre->state()->content());
  startPlayer();
  // It redraws on its own events only ("onInit" is not one).
  EXPECT_FALSE(centre->state()->content());
  // "onPause" is one of the button's own events; the redraw it causes finds the duration, and the
  // button appears.
  player->controller()->sendEvent({"onPause", std::nullopt});
  EXPECT_TRUE(part<vexo::IconButton>(centre, vexo::panel_parts::kCentreButton));
  sendNative(player->controller(), {{"event", "bufferingStart"}});
  EXPECT_FALSE(centre->state()->content());
  sendNative(player->controller(), {{"event", "bufferingEnd"}});
  // Fetched after buffering has ended, because the content, and the button with it, was removed
  // when buffering began.
  auto* button = part<vexo::IconButton>(centre, vexo::panel_parts::kCentreButton);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->name(), "playFilled.svg");
  m_script->clearCalls();
  click(button);
  pump();
  EXPECT_THAT(seen, ElementsAre(R"(onPanelClick {"result":"play","statObserver":null})"));
  EXPECT_THAT(m_script->methods(), ElementsAre("play"));
  EXPECT_EQ(part<vexo::IconButton>(centre, vexo::panel_parts::kCentreButton)->name(),
            "stopFilled.svg");
}

TEST_F(BarsTest, MasksShadeTheirEdge) {
  QPalette palette = stage.palette();
  palette.setColor(QPalette::Window, Qt::white);
  stage.setPalette(palette);
  // Without this the white of the palette would not be painted, and the shading below is measured
  // against white.
  stage.setAutoFillBackground(true);
  bar("widgetTopMask");
  bar("widgetBottomMask");
  const QImage shot = stage.grab().toImage();
  // The middle column is sampled at the top row, the centre and the bottom row: both edges are
  // darkened and the centre stays pure white.
  EXPECT_LT(shot.pixelColor(160, 0).red(), 200);
  EXPECT_EQ(shot.pixelColor(160, 120), QColor(Qt::white));
  EXPECT_LT(shot.pixelColor(160, 239).red(), 200);
  // The top mask fades out: row 49 is lighter than row 1, which a flat band would not give.
  EXPECT_GT(shot.pixelColor(160, 49).red(), shot.pixelColor(160, 1).red());
}

}  // namespace
}  // namespace vexo_test
