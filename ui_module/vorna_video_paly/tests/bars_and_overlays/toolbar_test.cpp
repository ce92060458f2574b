// The video screen's toolbar: its geometry and text rules as plain
// functions, and the toolbar, progress bar, control bar and download-speed
// badge under the offscreen platform on the manual clock, with a fake
// desktop application and the real video manager over a stubbed player.

#include "vorna_video_paly/widgets/video_paly/toolbar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge_test_base.h"
#include "recording_store_services.h"
#include "stub_player.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/note/note_time_blocks_slider.h"
#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/shared_preferences.h"
#include "vorna_video_paly/widgets/video_paly/control_bar.h"
#include "vorna_video_paly/widgets/video_paly/full_width_track_shape.h"
#include "vorna_video_paly/widgets/video_paly/part_table.h"
#include "vorna_video_paly/widgets/video_paly/video_download_speed.h"
#include "vorna_video_paly/widgets/video_paly/video_sliders.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// --- Plain rules ---------------------------------------------------------

TEST(ToolbarGeometry, StripIsBetween600And998WideButNeverWiderThanItsAreaAndInsetFromTheBottom) {
  struct Case {
    QSize area;
    bool fullScreen;
    QRect expected;
  };
  // The strip is 72 high and ends 10 above the area's bottom, or 48 above it in full screen: 678 -
  // 72 - 10 = 596 and 678 - 72 - 48 = 558. Its width stops at 998 and is centred, so in an area of
  // 1200 it starts at (1200 - 998) / 2 = 101. An area of 500 is filled from edge to edge.
  const Case cases[] = {
      {{500, 400}, false, {0, 318, 500, 72}},   {{600, 400}, false, {0, 318, 600, 72}},
      {{800, 450}, false, {0, 368, 800, 72}},   {{1200, 678}, false, {101, 596, 998, 72}},
      {{1200, 678}, true, {101, 558, 998, 72}}, {{1920, 1080}, true, {461, 960, 998, 72}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.width() << "x" << c.area.height());
    EXPECT_EQ(vorna::toolbarRect(c.area, c.fullScreen), c.expected);
  }
}

TEST(ToolbarGeometry, TrackSpansTheSliderCentredWithHoverSizes) {
  // The box reaches from y 8 to 24, so its middle is 16. A track 8 high therefore starts at 12 and
  // one 4 high at 14, while x and width stay those of the box.
  const QRectF box(58, 8, 800, 16);
  EXPECT_EQ(
      vorna::FullWidthTrackShape::getPreferredRect(box, vorna::slider_geometry::trackHeight(true)),
      QRectF(58, 12, 800, 8));
  EXPECT_EQ(
      vorna::FullWidthTrackShape::getPreferredRect(box, vorna::slider_geometry::trackHeight(false)),
      QRectF(58, 14, 800, 4));
  EXPECT_EQ(vorna::slider_geometry::thumbRadius(true), 10);
  EXPECT_EQ(vorna::slider_geometry::thumbRadius(false), 0);
  // The marker starts at the track's left end and covers the given share of it: 0.25 of 800 is
  // 200.
  EXPECT_EQ(vorna::slider_geometry::bufferMarkerRect(box, 0.25, true), QRectF(58, 12, 200, 8));
  EXPECT_EQ(vorna::slider_geometry::bufferMarkerRect(box, 0.5, false), QRectF(58, 14, 400, 4));
  // A ratio above 1 is held at the full track, 800 and not 1200.
  EXPECT_EQ(vorna::slider_geometry::bufferMarkerRect(box, 1.5, false).width(), 800);
}

TEST(ToolbarGeometry, PopUpStopsAt58PastEitherEnd) {
  // Slider 800 wide, pop-up 60 wide: the max is 800 + 58 - 60 = 798.
  struct Case {
    double left;
    double expected;
  };
  // The comparison with the ends uses the rounded place, but a place between them is returned with
  // its fraction. So -57.6 rounds to -58 and becomes the end, while -57.4 rounds to -57 and stays
  // -57.4. At the right, 797.6 becomes 798 and 797.4 stays.
  const Case cases[] = {{-100, -58},    {-58.4, -58},   {-57.6, -58}, {-57.4, -57.4}, {0, 0},
                        {400.3, 400.3}, {797.4, 797.4}, {797.6, 798}, {900, 798}};
  EXPECT_EQ(vorna::slider_geometry::previewMax(800, 60), 798);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(vorna::slider_geometry::boundPreviewLeft(c.left, 800, 60), c.expected);
  }
}

TEST(ToolbarGeometry, SecondsUseIntegerDivisionAndProgressWholeSeconds) {
  // The fraction is cut, not rounded: 37.6 % of 100 s is 37.6 s and gives 37, and 99.99 % still
  // gives 99.
  EXPECT_EQ(vorna::slider_geometry::secondsAtValue(100, 37.6), 37);
  EXPECT_EQ(vorna::slider_geometry::secondsAtValue(100, 99.99), 99);
  EXPECT_EQ(vorna::slider_geometry::secondsAtValue(0, 50), 0);
  EXPECT_EQ(vorna::slider_geometry::secondsAtX(376, 1000, 100), 37);
  EXPECT_EQ(vorna::slider_geometry::secondsAtX(376, 999.6, 100), 37);  // the width is rounded first
  // A slider without a width gives 0 instead of dividing by it.
  EXPECT_EQ(vorna::slider_geometry::secondsAtX(10, 0, 100), 0);
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::valueAtX(250, 1000), 25);
  // Places outside the slider are held at 0 and 100 %, which matters when a drag leaves the bar.
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::valueAtX(-5, 1000), 0);
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::valueAtX(1200, 1000), 100);
  // 9.9 s of 10 s: whole seconds on both sides.
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::progressPercent(9, 10), 90);
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::progressPercent(-1, 10), 0);
  // An unknown duration arrives as 0 and must give 0 here, as it must for the buffer ratio below.
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::progressPercent(5, 0), 0);
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::progressPercent(12, 10),
                   100);  // past the end: at the end
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::bufferRatio(40, 100), 0.4);
  EXPECT_DOUBLE_EQ(vorna::slider_geometry::bufferRatio(40, 0), 0);
}

TEST(ToolbarGeometry, ControlBarIsWideOnlyAbove564) {
  // The limit is strict: 564 itself still counts as narrow, and half a pixel more is enough for
  // the wide form.
  EXPECT_FALSE(vorna::isWideControlBar(564));
  EXPECT_TRUE(vorna::isWideControlBar(564.5));
  EXPECT_FALSE(vorna::isWideControlBar(0));
}

TEST(ToolbarGeometry, DownloadSpeedText) {
  struct Case {
    double speed;
    const char* text;
  };
  // The unit and the number of decimals are chosen before rounding: two decimals below 10, one
  // below 100, none from there on. That is why 9.999 is written 10.00 and 99.96 is written 100.0.
  // M starts at 1024, so 1023.9 is still written 1024K, and 2662.4 / 1024 gives 2.60M.
  const Case cases[] = {{5.5, "5.50K/s"},    {55.56, "55.6K/s"}, {555.7, "556K/s"},
                        {1023.9, "1024K/s"}, {1024, "1.00M/s"},  {2662.4, "2.60M/s"},
                        {0, "0.00K/s"},      {0.4, "0.40K/s"},   {9.999, "10.00K/s"},
                        {99.96, "100.0K/s"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(vorna::formatDownloadSpeed(c.speed), c.text);
  }
}

// --- Widgets -------------------------------------------------------------

// A screen-sized view in one colour, like a frame of the video.
class ToolbarBackdrop : public QWidget {
 public:
  static inline const QColor kColour{40, 120, 200};
  ToolbarBackdrop() {
    resize(1200, 678);
    // Qt then treats the widget as shown, so layout, visibility and grab() work, without opening a
    // window.
    setAttribute(Qt::WA_DontShowOnScreen);
  }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kColour); }
};

// Writes both flags into the manager's setting object and then saves it. The manager is taken by
// value, so the coroutine's own copy keeps it alive across the awaits. The caller spawns it and
// lets settle() run it to the end.
QCoro::Task<> changeSetting(std::shared_ptr<vorna::VideoUserSettingManager> manager, bool section,
                            bool noteMark) {
  std::shared_ptr<vorna::VideoUserSetting> setting = co_await manager->setting();
  setting->showSliderSection = section;
  setting->showSliderNoteMark = noteMark;
  auto save = manager->save();
  co_await std::move(save);
}

// Runs the real video manager over a stubbed player, with the preferences in a temporary
// directory. A test calls mount(), changes the store with dispatch() or the widgets with
// pointer(), and reads the effect from the widgets, the picture, the journal or the heard seeks.
class ToolbarTest : public app_test::BridgeTestBase {
 protected:
  // The store factory and the preferences helper are set through static calls, so they outlive a
  // single test; the constructor sets them and the destructor resets them.
  ToolbarTest() {
    vorna::Store::setFactory(nullptr);
    vorna::SharedPreferencesHelper::setInstance(std::make_shared<vorna::SharedPreferencesHelper>(
        m_dir.filePath("preferences.json").toStdString()));
    vorna::internal::setSettingManager(*manager,
                                       std::make_shared<vorna::VideoUserSettingManager>("u1"));
    // A player 100 s long, at the start, playing.
    setLength(100s);
  }
  // The screen goes first, while the manager its widgets listen to is still there. Events posted
  // up to then are run before the preferences helper is taken away.
  ~ToolbarTest() override {
    screen.reset();
    tulo::drainPostedEvents();
    vorna::SharedPreferencesHelper::setInstance(nullptr);
    vorna::Store::setFactory(nullptr);
  }

  // The toolbar part on a video-coloured screen, shown offscreen.
  vorna::Toolbar* mount(QSize size = {1200, 678}) {
    screen = std::make_unique<ToolbarBackdrop>();
    screen->resize(size);
    // release() gives up ownership, and the parent set on the next line takes it over. From then
    // on area and the returned toolbar are borrowed pointers that end with the screen.
    area = vorna::makeToolbar().release();
    area->setParent(screen.get());
    area->setGeometry(screen->rect());
    screen->show();
    settle();
    // The bar's own creation exposures (the settings entry) are not what
    // these tests follow.
    app_test::FakeDesktopHost::spin();
    host.received.clear();
    return area->findChild<vorna::Toolbar*>();
  }
  // Work may pass from one queue to the other, a posted event leading to a Qt event and back, so
  // both are served in turn for several rounds.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      tulo::drainPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // Settles after the action, so that a test may check the widgets on the next line.
  template <class A>
  void dispatch(A action) {
    vorna::store().dispatch(std::move(action));
    settle();
  }
  // Ends the start phase, during which the picture-in-picture button stays hidden and the speed
  // badge empty.
  void startLoaded() {
    vorna::UpdateVideoStateAction action;
    action.isStartLoading = false;
    dispatch(std::move(action));
  }
  // The screen as drawn; saved under VEXO_GRAB_DIR when that is set.
  QImage grab(const char* name = "toolbar") {
    QImage picture = screen->grab().toImage();
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      picture.save(QString(dir) + "/" + name + ".png");
    return picture;
  }

  // Sends one mouse event straight to the widget, at half its height, and returns once it has been
  // handled. Nothing else is sent along: a test that needs the hover has to send the enter event
  // itself.
  static void pointer(QWidget* widget, QEvent::Type type, double x,
                      Qt::MouseButtons buttons = Qt::NoButton) {
    const QPointF at(x, widget->height() / 2.0);
    // In Qt a move carries no button of its own; the ones held down during a drag are given in
    // buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }

  app_test::StubPlayer& player() { return manager.player(); }
  // The player's length, which it knows once initialised.
  void setLength(std::chrono::milliseconds length) { player().length = length.count(); }
  // Before the player knows its length: the file's own duration (whole
  // seconds) stands for it.
  void setFileDuration(std::chrono::seconds duration) {
    // With the length still set the player's value would be used, and the file's duration would
    // not come into play.
    player().length.reset();
    vorna::FileInfo file;
    file.duration = duration.count();
    manager->setFileInfo(std::move(file));
  }

  QTemporaryDir m_dir;
  app_test::Journal journal;
  // It is given the journal's address, and heard below is given the manager. Members are destroyed
  // in reverse order, so these declarations must stay in this order.
  app_test::RealManagerScope manager{&journal};
  app_test::HeardSeeks heard{*manager};
  std::unique_ptr<ToolbarBackdrop> screen;
  QWidget* area = nullptr;  // the toolbar part, as the screen holds it
};

TEST_F(ToolbarTest, FadesOutOver300MsWhileIdleAndBackWhenActive) {
  vorna::Toolbar* toolbar = mount();
  ASSERT_NE(toolbar, nullptr);
  EXPECT_DOUBLE_EQ(toolbar->opacity(), 1.0);
  // Mind the sense of the flag: true hides the toolbar and false shows it.
  dispatch(vorna::ToolbarShowAction(true));
  m_clock.advance(150ms);
  // Half of the 300 ms have passed, so the opacity is near a half.
  EXPECT_NEAR(toolbar->opacity(), 0.5, 0.06);
  m_clock.advance(150ms);
  EXPECT_DOUBLE_EQ(toolbar->opacity(), 0.0);
  dispatch(vorna::ToolbarShowAction(false));
  m_clock.advance(300ms);
  EXPECT_DOUBLE_EQ(toolbar->opacity(), 1.0);
}

TEST_F(ToolbarTest, StripIsPlacedInTheVideoAreaAndDarkensTheFrame) {
  vorna::Toolbar* toolbar = mount({1200, 678});
  EXPECT_EQ(toolbar->geometry(), QRect(101, 596, 998, 72));
  // Just the store's flag changes here, not the size of the area, so the strip's move from 596 up
  // to 558 comes from the state alone.
  vorna::UpdateFullScreenAction fullScreen;
  fullScreen.isFullScreen = true;
  dispatch(std::move(fullScreen));
  EXPECT_EQ(toolbar->geometry(), QRect(101, 558, 998, 72));
  // Full screen is still set, so the strip's top is 400 - 72 - 48 = 280.
  area->resize(500, 400);
  settle();
  // Narrower than the strip's least width: the strip keeps inside the area.
  EXPECT_EQ(toolbar->geometry(), QRect(0, 280, 500, 72));
  // Outside the strip the video below takes the pointer.
  EXPECT_EQ(area->mask(), QRegion(toolbar->geometry()));

  area->resize(1200, 678);
  settle();
  const QImage picture = grab();
  // Inside the strip, between the controls: darker than the frame colour.
  const QColor inside = picture.pixelColor(600, 558 + 60);
  // The frame colour's HSV value is its largest channel, 200, so the strip has to bring it below
  // 150.
  EXPECT_LT(inside.value(), ToolbarBackdrop::kColour.value() * 0.75) << inside.name().toStdString();
  // Above and beside the strip the frame is untouched.
  EXPECT_EQ(picture.pixelColor(600, 540), ToolbarBackdrop::kColour);
  // This point is at the strip's height, 558 to 630, but left of its start at 101.
  EXPECT_EQ(picture.pixelColor(50, 600), ToolbarBackdrop::kColour);
  // The white pause icon at the play button's place (the video plays).
  const QRect play = toolbar->controlBar()->playIcon()->geometry().translated(
      toolbar->controlBar()->playIcon()->parentWidget()->mapTo(screen.get(), QPoint()));
  // The icon's rectangle was mapped from its parent to the screen, because the picture is a grab
  // of the screen. Counting bright pixels there shows that an icon is drawn without tying the test
  // to its exact shape.
  int white = 0;
  for (int y = play.top(); y <= play.bottom(); ++y)
    for (int x = play.left(); x <= play.right(); ++x)
      if (picture.pixelColor(x, y).lightness() > 240) ++white;
  EXPECT_GT(white, 40);
}

TEST_F(ToolbarTest, HoverMovesThePopUpAndItsTimeAndNeverSeeks) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  QWidget* slider = bar->slider();
  const int width = slider->width();
  // On a wide bar one pixel is well under a second, so the shares below fall on the expected
  // seconds.
  ASSERT_GT(width, 500);
  // sendEvent() delivers just the event it is given, so the enter event that opens the hover is
  // sent by hand before the first move.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(slider, &enter);
  EXPECT_TRUE(bar->isHover);
  // A quarter of the bar over a length of 100 s is 25 s.
  pointer(slider, QEvent::MouseMove, width * 0.25);
  EXPECT_EQ(bar->previewSeconds, 25);
  EXPECT_EQ(bar->previewText(), "00:25");
  ASSERT_NE(bar->previewPopup(), nullptr);
  EXPECT_TRUE(bar->previewPopup()->isVisible());
  const int firstX = bar->previewPopup()->x();
  pointer(slider, QEvent::MouseMove, width * 0.75);
  EXPECT_EQ(bar->previewText(), "01:15");
  // The pop-up travels as far as the pointer, half the bar; the 2 px leave room for rounding.
  EXPECT_NEAR(bar->previewPopup()->x() - firstX, width * 0.5, 2);
  // Its bottom 38 above the slider's bottom.
  const QPoint sliderBottom = slider->mapTo(screen.get(), QPoint(0, slider->height()));
  EXPECT_EQ(bar->previewPopup()->geometry().bottom() + 1, sliderBottom.y() - 38);
  EXPECT_TRUE(heard.seeks.empty());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(slider, &leave);
  EXPECT_FALSE(bar->isHover);
  EXPECT_FALSE(bar->previewPopup()->isVisible());
}

// With the pointer resting on the bar the toolbar fades out; the seek-time
// pop-up and a note mark's card, which lie over the window outside the
// toolbar, go with it, and the pop-up comes back with the toolbar.
TEST_F(ToolbarTest, ThePopUpAndANoteCardGoWhenTheToolbarFades) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  // The note strip is hidden until its setting is on, so the setting is changed before the marks
  // are put in the store.
  tulo::spawn(changeSetting(manager->settingManager(), false, true));
  settle();
  vorna::note::NoteUpdateAction marks;
  marks.timeBlocks = std::make_shared<const std::vector<vorna::note::NoteTimeBlock>>(
      std::vector<vorna::note::NoteTimeBlock>{{30, "b"}});
  dispatch(std::move(marks));
  // The cast is unchecked and relies on the bar having built a NoteTimeBlocksSlider for its strip.
  auto* strip = static_cast<vorna::note::NoteTimeBlocksSlider*>(bar->noteStrip());
  ASSERT_EQ(strip->marks().size(), 1u);

  QWidget* slider = bar->slider();
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(slider, &enter);
  // 32 % of 100 s, close to the mark at 30 s. The same 00:32 is read again at the end of the test.
  pointer(slider, QEvent::MouseMove, slider->width() * 0.32);
  // The mark's card is opened by a direct call; no pointer event goes to the mark itself.
  strip->marks()[0]->onEnter();
  settle();
  ASSERT_NE(bar->previewPopup(), nullptr);
  EXPECT_TRUE(bar->previewPopup()->isVisible());
  EXPECT_NE(vorna::note::NoteTimeBlocksSlider::currentHoverCard(), nullptr);

  dispatch(vorna::ToolbarShowAction(true));
  m_clock.advance(300ms);
  EXPECT_DOUBLE_EQ(toolbar->opacity(), 0.0);
  // No leave event was sent, so the hover stays on while the pop-up is hidden. This is what lets
  // the pop-up return without another pointer move.
  EXPECT_TRUE(bar->isHover);
  EXPECT_FALSE(bar->previewPopup()->isVisible());
  EXPECT_EQ(vorna::note::NoteTimeBlocksSlider::currentHoverCard(), nullptr);

  dispatch(vorna::ToolbarShowAction(false));
  // The clock has not moved since the dispatch: the pop-up is back as soon as the toolbar starts
  // to return, not after its 300 ms.
  EXPECT_TRUE(bar->previewPopup()->isVisible());
  EXPECT_EQ(bar->previewText(), "00:32");
}

TEST_F(ToolbarTest, APressSeeksOnceAtReleaseAndADragMovesOnlyThePopUp) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  QWidget* slider = bar->slider();
  // 37.6 % of the bar, that is 37.6 s of 100 s, which the seek cuts to 37.
  const double x = slider->width() * 0.376;
  pointer(slider, QEvent::MouseButtonPress, x, Qt::LeftButton);
  // A press starts the drag and nothing more; a seek here would make two of one click.
  EXPECT_TRUE(heard.seeks.empty());
  EXPECT_TRUE(bar->dragInfo.isDrag);
  pointer(slider, QEvent::MouseButtonRelease, x);
  ASSERT_EQ(heard.seeks.size(), 1u);
  EXPECT_EQ(heard.seeks[0].first, 37);
  EXPECT_EQ(heard.seeks[0].second, vorna::SeekFrom::sliderbar);
  EXPECT_THAT(journal.entries, ElementsAre("seekTo(37)"));
  EXPECT_FALSE(bar->dragInfo.isDrag);
  // The bar keeps the pointer's exact share, although the seek went to a whole second.
  EXPECT_NEAR(bar->progressValue, 37.6, 0.1);
  EXPECT_THAT(stats(), ElementsAre("fact.click play_seek"));

  // A drag: the pop-up and the thumb follow, the seek waits for the release.
  pointer(slider, QEvent::MouseButtonPress, slider->width() * 0.1, Qt::LeftButton);
  pointer(slider, QEvent::MouseMove, slider->width() * 0.5, Qt::LeftButton);
  // Still the one seek of the click before: the move changed the thumb and the pop-up alone.
  EXPECT_EQ(heard.seeks.size(), 1u);
  EXPECT_NEAR(bar->sliderValue(), 50, 0.2);
  EXPECT_EQ(bar->previewSeconds, 50);
  pointer(slider, QEvent::MouseButtonRelease, slider->width() * 0.8);
  ASSERT_EQ(heard.seeks.size(), 2u);
  // The place of the release counts, 80 %, and not that of the last move, 50 %.
  EXPECT_EQ(heard.seeks[1].first, 80);
  EXPECT_THAT(journal.entries, ElementsAre("seekTo(37)", "seekTo(80)"));
}

// A click made while the player does not know the duration yet (still
// opening, or failed before it initialised) is not taken as 0 s: it seeks
// where the file's own duration puts it (which opens a failed stream again
// there; 0 s without one), and once the player tells the duration it is
// taken again at the clicked share. A seek from elsewhere, or a new video,
// before that replaces it.
TEST_F(ToolbarTest, AClickBeforeThePlayerKnowsTheDurationIsTakenAtItsShareOnceItDoes) {
  struct Case {
    const char* name;
    std::chrono::milliseconds fileDuration;  // duration() until the player knows it
    std::function<void()> meanwhile;         // before the player knows it
    std::chrono::seconds told;               // the place it then tells
    std::vector<int> seeks;                  // every seek, in seconds
    double value;                            // the bar's value then
  };
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  QWidget* slider = bar->slider();
  // A whole click: press and release at the same share. The second case below uses it again while
  // the first click is still waiting.
  const auto clickAt = [&](double share) {
    pointer(slider, QEvent::MouseButtonPress, slider->width() * share, Qt::LeftButton);
    pointer(slider, QEvent::MouseButtonRelease, slider->width() * share);
    settle();
  };
  // The click at 60.5 % is cut to 60 s when the file gives 100 s, and to 0 s when it gives
  // nothing. It is sought once more when the player tells its length. A second click takes the
  // place of the first, so 30 is repeated and not 60. A seek from elsewhere and a new video drop
  // the waiting click, so no further seek follows.
  const Case cases[] = {
      {"the file's duration known", 100s, nullptr, 0s, {60, 60}, 60},
      {"a second click meanwhile", 100s, [&] { clickAt(0.305); }, 0s, {60, 30, 30}, 30},
      {"no duration known at all", 0s, nullptr, 0s, {0, 60}, 60},
      {"a seek from elsewhere meanwhile",
       100s,
       [this] { manager->seekTo(30, vorna::SeekFrom::docPanel); },
       30s,
       {60, 30},
       30},
      {"a new video meanwhile",
       100s,
       [this] {
         manager->notifyObserver([](vorna::VideoManagerEventObserver& o) {
           o.onWillPlayVideo(vorna::MediaSource{}, vorna::VideoFromType::main);
         });
       },
       0s,
       {60},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one toolbar and one record of seeks, so the record is emptied for each.
    heard.seeks.clear();
    setFileDuration(std::chrono::duration_cast<std::chrono::seconds>(c.fileDuration));
    // Just past 60 % of the bar.
    clickAt(0.605);
    // An empty std::function tests false, so the cases with nullptr go straight on.
    if (c.meanwhile) c.meanwhile();
    // The player knows the duration and tells it with its place (an
    // opened-again player once it shows the video).
    setLength(100s);
    // This notice makes the bar take a waiting click again. In the first case it tells the place 0
    // s, yet the bar must end at 60, so the click wins over the told place.
    manager->notifyObserver(
        [&c](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(c.told, 100s); });
    settle();
    EXPECT_NEAR(bar->progressValue, c.value, 0.1);
    // Taken once.
    manager->notifyObserver(
        [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(60s, 100s); });
    settle();
    // Had the click been taken again on the second notice, the list would hold one seek more.
    EXPECT_EQ(heard.positions(), c.seeks);
  }
}

TEST_F(ToolbarTest, PlayedTrackIsWhiteUpToTheProgressAndDimAfter) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  // 37.9 s is cut to 37 whole seconds, so the white part ends at 37 % of the bar.
  manager->notifyObserver(
      [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(37900ms, 100s); });
  settle();
  EXPECT_DOUBLE_EQ(bar->progressValue, 37);
  QWidget* slider = bar->slider();
  const QPoint origin = slider->mapTo(screen.get(), QPoint());
  const int y = origin.y() + slider->height() / 2;
  const QImage picture = grab("toolbar_progress");
  const auto at = [&](double share) {
    return picture.pixelColor(origin.x() + static_cast<int>(slider->width() * share), y);
  };
  // The samples stop at 35 % and go on at 39 %, which leaves the edge at 37 % out of the
  // comparison.
  for (double share : {0.02, 0.2, 0.35}) {
    SCOPED_TRACE(share);
    EXPECT_GT(at(share).lightness(), 245);
  }
  for (double share : {0.39, 0.6, 0.95}) {
    SCOPED_TRACE(share);
    EXPECT_LT(at(share).lightness(), 160);
    // The unplayed part must still stand out from the strip. The strip is sampled 7 px above the
    // middle, clear of the track, which is 4 high without hover.
    EXPECT_GT(at(share).lightness(), picture.pixelColor(origin.x() + 5, y - 7).lightness());
  }
}

TEST_F(ToolbarTest, SeeksOfOtherCallersAndNewVideosMoveTheBarAtOnce) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  manager->seekTo(50, vorna::SeekFrom::docPanel);
  // There is no settle() before this check: the bar moves inside the seekTo() call itself.
  EXPECT_DOUBLE_EQ(bar->progressValue, 50);
  // While a section is being dragged, a seek from elsewhere must not pull the bar away, so it
  // stays at 50 although 70 was sought.
  bar->isSectionDragging = true;
  manager->seekTo(70, vorna::SeekFrom::note);
  EXPECT_DOUBLE_EQ(bar->progressValue, 50);
  bar->isSectionDragging = false;

  // The range is in milliseconds and cut to whole seconds: 40500 ms is 40 s, which is 0.4 of 100
  // s.
  vorna::eventBus().emit("onBufferUpdate",
                         vorna::Json{{"result", 0}, {"bufferRange", {{0, 40500}}}});
  EXPECT_DOUBLE_EQ(bar->bufferRatio, 0.4);
  // Gives the preview a time other than 0, so that the reset by the new video has something to
  // clear.
  pointer(bar->slider(), QEvent::MouseMove, 100);
  ASSERT_NE(bar->previewSeconds, 0);
  manager->notifyObserver([](vorna::VideoManagerEventObserver& o) {
    o.onWillPlayVideo(vorna::MediaSource{}, vorna::VideoFromType::main);
  });
  EXPECT_EQ(bar->progressValue, 0);
  EXPECT_EQ(bar->bufferRatio, 0);
  EXPECT_EQ(bar->previewSeconds, 0);
  EXPECT_EQ(bar->_left, 0);
  EXPECT_FALSE(bar->dragInfo.isDrag);
}

TEST_F(ToolbarTest, BufferEventsSetTheMarkerAndTheFinishedFlag) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  struct Case {
    vorna::Json event;
    double ratio;
    bool finished;
  };
  // The ratio comes from the end of the first range: 25999 ms is 25 s, 0.25 of the length, and the
  // later range to 90000 adds nothing. The finished flag comes from the result being 1, not from
  // the ratio, so a range up to 60 % can be finished too. No range gives 0.
  const std::vector<Case> cases = {
      {{{"result", 1}, {"bufferRange", {{0, 100000}}}}, 1.0, true},
      {{{"result", 0}, {"bufferRange", {{0, 25999}, {60000, 90000}}}}, 0.25, false},
      {{{"result", 1}, {"bufferRange", {{0, 60000}}}}, 0.6, true},
      {{{"result", 2}, {"bufferRange", vorna::Json::array()}}, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.dump());
    vorna::eventBus().emit("onBufferUpdate", c.event);
    EXPECT_DOUBLE_EQ(bar->bufferRatio, c.ratio);
    EXPECT_EQ(vorna::store().state().video.isFinishDownload, c.finished);
  }
  // A bar that is gone leaves the listener in place, doing nothing.
  screen.reset();
  // This event would set the flag if a bar still handled it; the last case left the flag false,
  // and it must stay so.
  vorna::eventBus().emit("onBufferUpdate", cases[0].event);
  EXPECT_FALSE(vorna::store().state().video.isFinishDownload);
}

TEST_F(ToolbarTest, NoteMarksAndChaptersFollowTheSettingsWithoutARebuild) {
  vorna::Toolbar* toolbar = mount();
  vorna::VideoSliders* bar = toolbar->sliders();
  EXPECT_FALSE(bar->noteStrip()->isVisible());
  tulo::spawn(changeSetting(manager->settingManager(), false, true));
  settle();
  // The same pointer as before: the setting changed the existing bar and built no new one.
  EXPECT_EQ(toolbar->sliders(), bar);
  EXPECT_TRUE(bar->noteStrip()->isVisible());
  EXPECT_FALSE(bar->showsChapterBar());

  // Chapters: only with the setting on and a successful task with sections.
  const auto setSections = [&](vorna::ai::AITaskStatus status, std::size_t count) {
    // The summary is put in silently, and the dispatch after it makes the widgets look at the
    // state again. The sections have no content, since their number is what counts here.
    vorna::AppState state = vorna::store().state();
    auto task = std::make_shared<vorna::ai::AISectionSummaryTask>(vorna::Json::object());
    task->status = status;
    task->data.resize(count);
    state.aiSummary->sectionSummary =
        std::make_shared<const vorna::ai::VMSectionSummary>(vorna::ai::VMSectionSummary{task, {}});
    vorna::store().container().replaceSilently(state);
    dispatch(vorna::ToolbarShowAction(false));
  };
  const auto exposures = [&] {
    const std::vector<std::string> sent = stats();
    return std::count(sent.begin(), sent.end(), "fact.exposure preview_ai_section");
  };
  setSections(vorna::ai::AITaskStatus::success, 3);
  // A successful task with three sections is not enough while the setting is off.
  EXPECT_FALSE(bar->showsChapterBar());
  tulo::spawn(changeSetting(manager->settingManager(), true, true));
  settle();
  EXPECT_TRUE(bar->showsChapterBar());
  EXPECT_EQ(exposures(), 1);
  // A progress notice while the chapter bar is showing must not count as another exposure.
  manager->notifyObserver(
      [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(5s, 100s); });
  settle();
  EXPECT_EQ(exposures(), 1);
  setSections(vorna::ai::AITaskStatus::running, 3);
  EXPECT_FALSE(bar->showsChapterBar());
  setSections(vorna::ai::AITaskStatus::success, 0);
  EXPECT_FALSE(bar->showsChapterBar());
  setSections(vorna::ai::AITaskStatus::success, 2);
  EXPECT_TRUE(bar->showsChapterBar());
  // The chapter bar went away and came back, and that is reported as a new exposure.
  EXPECT_EQ(exposures(), 2);
}

TEST_F(ToolbarTest, SeriesEntryOnlyAbove564) {
  vorna::ControlBar bar;
  bar.setAttribute(Qt::WA_DontShowOnScreen);
  bar.show();
  // The width of the bar itself decides. Going from 565 back to 400 checks that the entry also
  // disappears again.
  for (const auto& [width, wide] : {std::pair{564, false}, {565, true}, {400, false}}) {
    SCOPED_TRACE(width);
    bar.resize(width, 43);
    settle();
    EXPECT_EQ(bar.wide(), wide);
    EXPECT_EQ(bar.seriesEntry()->isVisible(), wide);
  }
}

// "选集" stands on the line of "倍速" beside it: the vertical middle of the
// white writing of both entries is the same.
TEST_F(ToolbarTest, SeriesEntryWritingLinesUpWithTheSpeedEntry) {
  vorna::Toolbar* toolbar = mount();
  QWidget* series = toolbar->controlBar()->seriesEntry();
  QWidget* speed = toolbar->findChild<QWidget*>("Speed");
  ASSERT_NE(speed, nullptr);
  // A hidden or empty entry would leave nothing to measure, so this is made sure of before the
  // grab.
  ASSERT_TRUE(series->isVisible());
  ASSERT_GT(series->width(), 0);
  const QImage picture = grab("series_entry");
  const auto writingMiddle = [&](QWidget* entry) {
    const QRect box(entry->mapTo(screen.get(), QPoint()), entry->size());
    // top takes the first row with a bright pixel and bottom the last one; -1 stands for none
    // found.
    int top = -1, bottom = -1;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x)
        if (picture.pixelColor(x, y).lightness() > 200) {
          if (top < 0) top = y;
          bottom = y;
        }
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // lambda that returns one.
    EXPECT_GE(top, 0) << entry->objectName().toStdString() << " shows no writing";
    return (top + bottom) / 2.0;
  };
  EXPECT_NEAR(writingMiddle(series), writingMiddle(speed), 1.0);
}

// The bar is one row: the icons at its left (play, next episode) and at its
// right (settings, volume, picture-in-picture, full screen) stand on one
// line, in the middle of the 40 px right-hand group.
TEST_F(ToolbarTest, EveryIconOfTheControlBarStandsOnOneLine) {
  vorna::Toolbar* toolbar = mount();
  // The picture-in-picture button is hidden during the start phase, and the loop below asks for it
  // to be visible.
  startLoaded();
  vorna::ControlBar* bar = toolbar->controlBar();
  QWidget* group = bar->findChild<QWidget*>("ControlBarRight");
  ASSERT_NE(group, nullptr);
  const int groupTop = group->mapTo(bar, QPoint()).y();
  EXPECT_EQ(groupTop, 3);
  for (const char* name :
       {"PlayIcon", "PlayNextIcon", "SettingButton", "VolumeButton", "VideoPip", "FullScreen"}) {
    SCOPED_TRACE(name);
    QWidget* icon = bar->findChild<QWidget*>(name);
    ASSERT_NE(icon, nullptr);
    ASSERT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->height(), 32);
    // An icon of 32 in the group of 40 has 4 above it, so with the group at 3 its top is at 7.
    EXPECT_EQ(icon->mapTo(bar, QPoint()).y(), groupTop + (vorna::ControlBar::kGroupHeight - 32) / 2);
  }
  grab("control_bar_line");
}

// A part that stands in for a slot's own.
std::unique_ptr<QWidget> filledPart() {
  auto part = std::make_unique<QLabel>("filled");
  // The tests find the replacement by this name.
  part->setObjectName("Filled");
  return part;
}

TEST_F(ToolbarTest, TheControlBarTakesEachPartFromItsTable) {
  using vorna::ControlBarParts;
  using vorna::ControlBarSlot;
  for (const auto& [slot, name] : {std::pair{ControlBarSlot::playNextIcon, "PlayNextIcon"},
                                   {ControlBarSlot::seriesEntry, "SeriesEntry"},
                                   {ControlBarSlot::speed, "Speed"},
                                   {ControlBarSlot::resolutionEntry, "ResolutionEntry"},
                                   {ControlBarSlot::settingEntry, "SettingEntry"},
                                   {ControlBarSlot::volume, "Volume"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ControlBarParts::name(slot), name);
    // The builders are kept by the table and not by a bar, so the replacement has to be set before
    // a bar is built, and taken out again or later bars would get it too.
    ControlBarParts::setBuilder(slot, &filledPart);
    {
      vorna::ControlBar bar;
      EXPECT_EQ(bar.findChildren<QWidget*>("Filled").size(), 1);
    }
    ControlBarParts::setBuilder(slot, nullptr);
    // A bar built after the removal has the slot's own part again, found by the slot's name.
    vorna::ControlBar bar;
    EXPECT_EQ(bar.findChildren<QWidget*>("Filled").size(), 0);
    EXPECT_NE(bar.findChild<QWidget*>(name), nullptr);
  }
}

// A screen's table: a replacing builder first, then the built-in one, then
// an empty part named after the slot.
TEST(PartTable, AReplacingBuilderThenTheBuiltInThenAnEmptyPart) {
  enum class Slot { label, none };
  // An entry holds the slot, its name and its built-in builder; nullptr means that there is none.
  static constexpr std::array<vorna::PartEntry<Slot>, 2> kEntries{{
      {Slot::label, "Label", &vorna::makePart<QLabel>},
      {Slot::none, "Nothing", nullptr},
  }};
  vorna::PartTable<Slot> table(kEntries);
  EXPECT_NE(dynamic_cast<QLabel*>(table.build(Slot::label).get()), nullptr);
  const auto empty = table.build(Slot::none);
  EXPECT_EQ(empty->objectName(), "Nothing");
  // The empty part lets the pointer through, so it cannot cover what lies beneath it.
  EXPECT_TRUE(empty->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(table.name(Slot::none), "Nothing");

  // A builder that gives nothing leaves the slot to the next in line.
  for (Slot slot : {Slot::label, Slot::none}) {
    table.setBuilder(slot, &filledPart);
    EXPECT_EQ(table.build(slot)->objectName(), "Filled");
    table.setBuilder(slot, [] { return std::unique_ptr<QWidget>(); });
  }
  // The builders set in the loop are still in place and give null, so this label comes from
  // falling through, not from a removal.
  EXPECT_NE(dynamic_cast<QLabel*>(table.build(Slot::label).get()), nullptr);
  EXPECT_EQ(table.build(Slot::none)->objectName(), "Nothing");
  table.setBuilder(Slot::label, &filledPart);
  // Passing nullptr takes the replacement out again.
  table.setBuilder(Slot::label, nullptr);
  EXPECT_NE(dynamic_cast<QLabel*>(table.build(Slot::label).get()), nullptr);
}

TEST_F(ToolbarTest, PlayTimeReadsHoursMinutesAndSeconds) {
  // Set before the PlayTime is built, which reads the length at once: 3723 s is 1 h, 2 min and 3
  // s.
  setLength(3723s);
  vorna::PlayTime time;
  EXPECT_EQ(time.current, "00:00:00");
  EXPECT_EQ(time.total, "01:02:03");
  struct Case {
    std::chrono::microseconds position, duration;
    const char* current;
    const char* total;
  };
  // Parts of a second are cut, so 3723.999 s still reads 01:02:03. Hours are not wrapped at a day
  // and may take three digits: 360000 s is 100 hours.
  const Case cases[] = {{59s, 3599s, "00:00:59", "00:59:59"},
                        {3723999ms, 3723s, "01:02:03", "01:02:03"},
                        {0s, 360000s, "00:00:00", "100:00:00"}};
  for (const Case& c : cases) {
    player().position = std::chrono::duration_cast<std::chrono::milliseconds>(c.position).count();
    setLength(std::chrono::duration_cast<std::chrono::milliseconds>(c.duration));
    // The notice carries zeros, yet the texts show the case's values: they are read from the
    // player, which therefore has to be set first.
    manager->notifyObserver(
        [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(0ms, 0ms); });
    EXPECT_EQ(time.current, c.current);
    EXPECT_EQ(time.total, c.total);
  }
  player().position = 12'000;
  manager->seekTo(12, vorna::SeekFrom::docPanel);
  // No progress notice was sent after the seek; the seek alone refreshes the text.
  EXPECT_EQ(time.current, "00:00:12");
}

TEST_F(ToolbarTest, PipIsAbsentDuringTheStartPhaseAndFullScreenStays) {
  app_test::StoreThunksScope thunks;
  vorna::Toolbar* toolbar = mount();
  vorna::ControlBar* bar = toolbar->controlBar();
  EXPECT_FALSE(bar->pip()->isVisible());
  EXPECT_TRUE(bar->fullScreen()->isVisible());
  // Noted while the button beside it is hidden, to check that full screen does not shift when that
  // button appears.
  const int fullScreenX = bar->fullScreen()->mapTo(bar, QPoint()).x();
  startLoaded();
  EXPECT_TRUE(bar->pip()->isVisible());
  EXPECT_EQ(bar->fullScreen()->mapTo(bar, QPoint()).x(), fullScreenX);
  EXPECT_EQ(bar->pip()->toolTip(), QString::fromUtf8("小窗"));

  EXPECT_EQ(bar->fullScreen()->toolTip(), QString::fromUtf8("全屏"));
  pointer(bar->fullScreen(), QEvent::MouseButtonRelease, 5);
  // The bar's statistic, then the manager's toggle with its own.
  EXPECT_THAT(thunks->calls, ElementsAre("changeFullScreen"));
  EXPECT_THAT(stats(), ElementsAre("fact.click player_full_screen", "fact.click use_fullscreen"));
  // The tip and the icon follow the store's flag, which is set here by an action of its own.
  vorna::UpdateFullScreenAction fullScreen;
  fullScreen.isFullScreen = true;
  dispatch(std::move(fullScreen));
  EXPECT_EQ(bar->fullScreen()->toolTip(), QString::fromUtf8("退出全屏"));
  EXPECT_TRUE(bar->fullScreen()->icon().endsWith("video_paly_close_screen.svg"));
}

TEST_F(ToolbarTest, PipTapRunsItsStepsInOrderOnTheEngineClock) {
  // Thunks that finish at once, so that the exposure follows the switch.
  app_test::StoreThunksScope thunks;
  vorna::Toolbar* toolbar = mount();
  startLoaded();
  // The toolbar is shown first, so the hoverOff found after the tap comes from the tap.
  vorna::useIdle().setHoverOff(false);
  settle();
  vorna::ControlBar* bar = toolbar->controlBar();
  pointer(bar->pip(), QEvent::MouseButtonRelease, 5);
  settle();
  // The statistic at once and the toolbar hidden (the video plays).
  EXPECT_THAT(stats(), ElementsAre("fact.click player_pip"));
  EXPECT_TRUE(vorna::store().state().video.hoverOff);
  // One millisecond short of the delay: no second statistic yet.
  m_clock.advance(99ms);
  settle();
  EXPECT_EQ(stats().size(), 1u);
  // After 100 ms the window is switched and the exposure follows.
  m_clock.advance(1ms);
  settle();
  EXPECT_THAT(thunks->calls, ElementsAre("enterPip"));
  EXPECT_THAT(stats(), ElementsAre("fact.click player_pip", "fact.exposure picture_show"));
}

TEST_F(ToolbarTest, PlayIconFollowsPlaying) {
  vorna::Toolbar* toolbar = mount();
  vorna::PlayIcon* play = toolbar->controlBar()->playIcon();
  EXPECT_TRUE(play->icon().endsWith("video_paly_pause.svg"));
  // The player's flag and the store's are separate, so both are set to paused.
  player().playing = false;
  vorna::UpdateVideoStateAction paused;
  paused.isPlaying = false;
  dispatch(std::move(paused));
  EXPECT_TRUE(play->icon().endsWith("video_paly.svg"));
  pointer(play, QEvent::MouseButtonRelease, 5);
  settle();
  // One tap makes one call on the player, which starts it, and the icon changes back without an
  // action from the test.
  EXPECT_THAT(journal.entries, ElementsAre("smartPlay"));
  EXPECT_TRUE(player().playing);
  EXPECT_TRUE(play->icon().endsWith("video_paly_pause.svg"));
  // Unlike the full-screen and picture-in-picture buttons, this one reports no click.
  EXPECT_TRUE(stats().empty());
}

TEST_F(ToolbarTest, BadgeIsEmptyWhileStartingThenSpeedOrCached) {
  vorna::VideoDownloadSpeed badge;
  vorna::UpdateVideoStateAction speed;
  speed.downloadSpeed = 5.5;
  dispatch(std::move(speed));
  // The speed is already in the store; the start phase alone keeps it off the badge. Ending the
  // phase shows it without a new report.
  EXPECT_EQ(badge.text(), "");
  startLoaded();
  EXPECT_EQ(badge.text(), "5.50K/s");
  vorna::UpdateVideoStateAction faster;
  faster.downloadSpeed = 2662.4;
  dispatch(std::move(faster));
  EXPECT_EQ(badge.text(), "2.60M/s");
  // The speed of 2662.4 stays in the store, so the badge has to prefer the finished flag to it.
  vorna::UpdateVideoStateAction finished;
  finished.isFinishDownload = true;
  dispatch(std::move(finished));
  EXPECT_EQ(badge.text(), QString::fromUtf8("缓存成功"));
}

// A video that failed (its play error in the store) downloads nothing: the
// badge shows no speed, neither a reported nor a drawn one, until the error
// is cleared.
TEST_F(ToolbarTest, BadgeIsEmptyWhileTheVideoHasFailed) {
  vorna::VideoDownloadSpeed badge;
  startLoaded();
  // No report and 0.0 would make the badge draw a value, and 55.56 would be written as reported;
  // the error has to silence both ways.
  for (const std::optional<double> speed : {std::optional<double>(), std::optional(0.0),
                                            std::optional(55.56)}) {
    SCOPED_TRACE(speed.value_or(-1));
    if (speed) {
      vorna::UpdateVideoStateAction update;
      update.downloadSpeed = speed;
      dispatch(std::move(update));
    }
    vorna::UpdateVideoLoadingStatusAction failed;
    failed.errorCode = -13;
    dispatch(std::move(failed));
    EXPECT_EQ(badge.text(), "");
    // An action without an error code clears the error, and the text is back at once.
    dispatch(vorna::UpdateVideoLoadingStatusAction{});
    EXPECT_FALSE(badge.text().isEmpty());
  }
}

// No report yet, a local file (0) and a stalled stream (below 1) show a
// value drawn from [1, 10), a new one at each redraw.
TEST_F(ToolbarTest, BadgeShowsADrawnValueForASpeedBelowOne) {
  vorna::VideoDownloadSpeed badge;
  startLoaded();
  std::set<QString> texts;
  auto expectDrawn = [&] {
    SCOPED_TRACE(badge.text().toStdString());
    ASSERT_TRUE(badge.text().endsWith("K/s"));
    bool number = false;
    // The last three characters are the unit K/s; what stands before them must be a plain number.
    const double shown = badge.text().chopped(3).toDouble(&number);
    ASSERT_TRUE(number);
    EXPECT_GE(shown, 1.0);
    EXPECT_LE(shown, 10.0);  // 9.999 is written 10.00
    texts.insert(badge.text());
  };
  // The first text is checked before any speed was reported.
  expectDrawn();
  for (int i = 0; i < 20; ++i) {
    vorna::UpdateVideoStateAction slow;
    // The two values take turns, so each action changes the stored speed.
    slow.downloadSpeed = i % 2 == 0 ? 0.0 : 0.4;
    dispatch(std::move(slow));
    expectDrawn();
  }
  // The values are drawn at random and may repeat, so no more than two different texts are asked
  // for.
  EXPECT_GT(texts.size(), 1u);
  vorna::UpdateVideoStateAction one;
  // The lowest speed that is shown as reported and not drawn.
  one.downloadSpeed = 1.0;
  dispatch(std::move(one));
  EXPECT_EQ(badge.text(), "1.00K/s");
}

TEST(ExposureWidget, ReportsOnceAtFirstInsertionAndNotOnRebuilds) {
  // Declared before the host, so the counter outlives the widget whose callback refers to it.
  int exposures = 0;
  QWidget host;
  host.setAttribute(Qt::WA_DontShowOnScreen);
  auto* child = new QWidget;
  auto* widget = new vorna::ExposureWidget([&] { ++exposures; }, child, &host);
  // Being built inside a host that is not shown yet is no exposure; the host's show() is.
  EXPECT_EQ(exposures, 0);
  host.resize(200, 50);
  host.show();
  EXPECT_EQ(exposures, 1);
  EXPECT_EQ(widget->child(), child);
  widget->resize(120, 30);
  // The widget passes its own size on to the child.
  EXPECT_EQ(child->size(), QSize(120, 30));
  // Neither a repaint nor hiding and showing the host again may report a second time.
  widget->update();
  host.hide();
  host.show();
  EXPECT_EQ(exposures, 1);
}

}  // namespace
