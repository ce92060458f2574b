// The audio screen's controls: the progress slider on its own, and the
// transport row, the speed menu, the progress bar and the playlist inside
// the audio screen in the root view, offscreen on the manual clock.

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QStyleHints>

#include "audio_screen_fixture.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/slider/cloud_player_progress_slider_bar.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_hover.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_slider.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_song_list.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_style.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player_toolbar.h"

namespace {

using namespace std::chrono_literals;
using audio_test::AudioScreenTest;
using testing::ElementsAre;
using vorna::CloudPlayerProgressSliderBar;
using vorna::Json;
namespace geometry = vorna::progress_bar_geometry;

// The event is sent synchronously, so the widget's handlers have run by the time this returns. As
// Qt expects, a move names no button of its own, and `buttons` holds what is still down after the
// event. That is why a release passes NoButton there.
void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}
// The fixed y of 10 is the vertical middle of the 20 px bar built in SliderTest, so only x matters
// to these helpers.
void press(QWidget* w, double x) {
  mouse(w, QEvent::MouseButtonPress, {x, 10}, Qt::LeftButton);
}
void drag(QWidget* w, double x) {
  mouse(w, QEvent::MouseMove, {x, 10}, Qt::LeftButton);
}
// Differs from a drag only in that no button is held. Qt hands such a move only to a widget with
// mouse tracking on, so the bar must have it enabled for the bubble checks to work.
void hover(QWidget* w, double x) {
  mouse(w, QEvent::MouseMove, {x, 10}, Qt::NoButton);
}
void release(QWidget* w, double x) {
  mouse(w, QEvent::MouseButtonRelease, {x, 10}, Qt::NoButton);
}
void enter(QWidget* w) {
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(w, &event);
}
void leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}
QColor rgba(QRgb value) {
  return QColor::fromRgba(value);
}

// --- The progress slider ---

class SliderTest : public AudioScreenTest {
 protected:
  // A 300 px bar with its callbacks written down.
  CloudPlayerProgressSliderBar& bar(double value, double max, bool withChanged = true) {
    CloudPlayerProgressSliderBar::Config config;
    config.value = value;
    config.max = max;
    config.onChangeStart = [this](double v) { calls.push_back("start(" + text(v) + ")"); };
    if (withChanged)
      config.onChanged = [this](double v) { calls.push_back("changed(" + text(v) + ")"); };
    config.onChangeEnd = [this](double v) { calls.push_back("end(" + text(v) + ")"); };
    m_bar = std::make_unique<CloudPlayerProgressSliderBar>(std::move(config));
    m_bar->resize(300, 20);
    return *m_bar;
  }
  static std::string text(double v) { return QString::number(v).toStdString(); }

  // Declared before m_bar and therefore destroyed after it, so the callbacks, which write here
  // through `this`, never outlive the list.
  std::vector<std::string> calls;
  std::unique_ptr<CloudPlayerProgressSliderBar> m_bar;
};

TEST_F(SliderTest, GeometryOfTheThumbTheTrackAndThePlayedPart) {
  // At the full value the 16 px thumb ends flush with the right edge: 300 - 16 = 284.
  EXPECT_DOUBLE_EQ(geometry::thumbLeft(200, 200, 300), 284);
  EXPECT_DOUBLE_EQ(geometry::thumbLeft(0, 200, 300), 0.3);
  // With a max of zero or less there is no ratio to compute: the thumb goes to the left edge,
  // while progress() answers a fixed 0.5, as the next two checks show.
  EXPECT_DOUBLE_EQ(geometry::thumbLeft(5, 0, 300), 0);
  EXPECT_DOUBLE_EQ(geometry::progress(5, 0), 0.5);
  EXPECT_DOUBLE_EQ(geometry::progress(5, -3), 0.5);
  EXPECT_DOUBLE_EQ(geometry::halfThickness(6), 3);
  EXPECT_DOUBLE_EQ(geometry::halfThickness(4), 2);
  // Half of 301 is 150.5, and the played part must end on the whole pixel 150.
  EXPECT_DOUBLE_EQ(geometry::playedRight(0.5, 301), 150);
  // Pointer positions outside the bar are clamped to the range, so a drag past either end yields 0
  // or max, not a value beyond them.
  EXPECT_DOUBLE_EQ(geometry::valueAt(-20, 300, 200), 0);
  EXPECT_DOUBLE_EQ(geometry::valueAt(420, 300, 200), 200);
  // The 16 px thumb is centred in the 20 px height, which leaves 2 px above it.
  EXPECT_EQ(bar(200, 200).thumbRect(), QRectF(284, 2, 16, 16));
}

TEST_F(SliderTest, AClickADragAndALongPressReportInOrder) {
  auto& slider = bar(20, 200);
  press(&slider, 150);
  release(&slider, 150);
  // The start callback gets the value from before the press, 20, and the press point comes as a
  // change: 150 / 300 * 200 = 100. A plain click therefore already reports all three steps.
  EXPECT_THAT(calls, ElementsAre("start(20)", "changed(100)", "end(100)"));

  calls.clear();
  press(&slider, 30);
  drag(&slider, 60);
  drag(&slider, 400);  // clamped at the right end
  release(&slider, 400);
  // start(100) shows that the bar kept the value of the previous gesture by itself, since nothing
  // here called setConfig. x = 30 and 60 give 20 and 40, and x = 400 is held at 200.
  EXPECT_THAT(calls,
              ElementsAre("start(100)", "changed(20)", "changed(40)", "changed(200)", "end(200)"));

  // Held still, the press ends at its point; what follows reports nothing.
  calls.clear();
  press(&slider, 75);
  // The wait is read from the platform's style hints rather than written as a number, so the test
  // matches whatever press-and-hold interval Qt reports.
  advance(std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
  drag(&slider, 150);
  release(&slider, 150);
  EXPECT_THAT(calls, ElementsAre("start(200)", "changed(50)", "end(50)"));
  EXPECT_FALSE(slider.isDragging());
}

TEST_F(SliderTest, ThePlayedPartTurnsBlueDuringAGestureAndMaxZeroReportsZero) {
  auto& slider = bar(100, 200);
  QImage rest = slider.grab().toImage();
  // The value 100 of 200 puts the boundary near x = 150, so x = 60 samples the played part and x =
  // 250 the rest of the track, both clear of the thumb.
  EXPECT_EQ(rest.pixelColor(60, 10), rgba(0xffdce8ff));
  EXPECT_EQ(rest.pixelColor(250, 10), rgba(0xffe5e6e8));
  // Pressing at 150 selects 100 again, so the boundary does not move and a changed pixel can only
  // come from the gesture colour.
  press(&slider, 150);
  QImage during = slider.grab().toImage();
  EXPECT_EQ(during.pixelColor(60, 10), rgba(0xff0d53ff));
  EXPECT_EQ(during.pixelColor(250, 10), rgba(0xffe5e6e8));
  release(&slider, 150);
  EXPECT_EQ(slider.grab().toImage().pixelColor(60, 10), rgba(0xffdce8ff));

  calls.clear();
  auto& empty = bar(0, 0);
  EXPECT_DOUBLE_EQ(empty.thumbRect().left(), 0);
  press(&empty, 200);
  release(&empty, 200);
  // With max 0 every point of the bar means 0, but the callbacks still come in full and in the
  // same order.
  EXPECT_THAT(calls, ElementsAre("start(0)", "changed(0)", "end(0)"));
}

TEST_F(SliderTest, WithoutOnChangedTheBarKeepsItsValueDuringAGesture) {
  auto& slider = bar(20, 200, false);
  press(&slider, 150);
  EXPECT_DOUBLE_EQ(slider.config().value, 20);
  release(&slider, 150);
  // The end callback takes its value from the pointer, 100, and not from the stored value, which
  // was still 20 during the gesture.
  EXPECT_THAT(calls, ElementsAre("start(20)", "end(100)"));
}

TEST_F(SliderTest, BufferingSpinsTheThumbWithinOneRebuild) {
  auto& slider = bar(50, 200);
  EXPECT_FALSE(slider.spinning());
  auto config = slider.config();
  config.isBuffering = true;
  // The changed copy goes to the same widget, so this checks that spinning starts and stops
  // through setConfig without building a new bar.
  slider.setConfig(config);
  EXPECT_TRUE(slider.spinning());
  advance(250ms);
  // A quarter of a second gives a quarter of a turn, so a full turn takes one second. The
  // tolerance of 0.02 leaves room for the tick of the animation.
  EXPECT_NEAR(slider.spin(), 0.25, 0.02);
  const QImage first = slider.grab().toImage();
  advance(250ms);
  EXPECT_NE(slider.grab().toImage(), first) << "the thumb does not turn";
  advance(600ms);  // past a whole turn: it goes on
  EXPECT_TRUE(slider.spinning());
  config.isBuffering = false;
  slider.setConfig(config);
  EXPECT_FALSE(slider.spinning());
}

// --- In the audio screen ---

class AudioControlsTest : public AudioScreenTest {
 protected:
  // Fills the store with tracks whose fields carry their index, so a test can tell which one was
  // used: track 2 has the folder "dir2". The list is set before the index, so the index always
  // refers to tracks that are already there.
  void playlist(int count, int index) {
    vorna::UpdateAudioListAction list;
    for (int i = 0; i < count; ++i) {
      vorna::AudioRequestDataList track;
      track.fid = "f" + std::to_string(i);
      track.fileName = "track " + std::to_string(i) + ".mp3";
      track.pdirFid = "dir" + std::to_string(i);
      track.size = 1152 * (i + 1);
      list.playList.push_back(track);
    }
    set(list);
    set(vorna::UpdateCurAudioIndexAction(index));
  }
  // Counts exact journal entries, for the checks where a call must have happened once and not
  // merely at some time.
  std::size_t count(const std::string& entry) const {
    return static_cast<std::size_t>(
        std::count(journal.entries.begin(), journal.entries.end(), entry));
  }
};

TEST_F(AudioControlsTest, TheArrowsArePaleAtTheEndsAndThenDoNothing) {
  showApp();
  playlist(1, 0);
  auto* toolbar = part<vorna::AudioPlayerToolbar>();
  ASSERT_NE(toolbar, nullptr);
  // A single track is both the first and the last, so both arrows are off at once.
  EXPECT_TRUE(toolbar->previous()->disabled());
  EXPECT_TRUE(toolbar->next()->disabled());
  EXPECT_EQ(toolbar->next()->iconColor(), vorna::audio_style::kVeryPaleGrey);
  const QImage image = grab();
  keepGrab(image, "audio_controls_one_track");
  const QRect next = inWindow(toolbar->next());
  EXPECT_EQ(image.pixelColor(next.center()), vorna::audio_style::kVeryPaleGrey);
  QTest::mouseClick(toolbar->previous(), Qt::LeftButton);
  QTest::mouseClick(toolbar->next(), Qt::LeftButton);
  // Time passes before the checks so that a delayed reaction to the clicks would also be caught,
  // not only an immediate one.
  advance(2s);
  pump();
  EXPECT_TRUE(sent("fact.click", "audio_previous").empty());
  EXPECT_TRUE(sent("fact.click", "audio_next").empty());
  EXPECT_FALSE(contains("switch(1,click)"));

  // The first of three: previous pale, next dark and following the pointer.
  playlist(3, 0);
  // The same toolbar pointer is used on purpose: the arrows must follow the new list in the
  // existing widget.
  EXPECT_TRUE(toolbar->previous()->disabled());
  EXPECT_FALSE(toolbar->next()->disabled());
  EXPECT_EQ(toolbar->next()->iconColor(), vorna::audio_style::kDark);
  enter(toolbar->next());
  EXPECT_EQ(toolbar->next()->iconColor(), vorna::audio_style::kAccent);
  leave(toolbar->next());
  EXPECT_EQ(toolbar->next()->iconColor(), vorna::audio_style::kDark);
  enter(toolbar->previous());
  // A disabled arrow ignores the pointer and keeps its pale colour instead of taking the accent.
  EXPECT_EQ(toolbar->previous()->iconColor(), vorna::audio_style::kVeryPaleGrey);
  QTest::mouseClick(toolbar->next(), Qt::LeftButton);
  pump();
  EXPECT_EQ(sent("fact.click", "audio_next").size(), 1u);
  EXPECT_EQ(sent("fact.click", "audio_next")[0]["data"]["d"], "next");
  EXPECT_TRUE(contains("switch(1,click)"));
}

TEST_F(AudioControlsTest, ThePlayButtonFollowsThePlayingFlagAndToggles) {
  showApp();
  auto* play = part<vorna::AudioPlayerToolbar>()->play();
  EXPECT_TRUE(play->icon().endsWith("audio_play_play.svg"));
  EXPECT_EQ(play->decorationColor(), vorna::audio_style::kLightGrey);
  playState(vorna::PlayState::playing);
  EXPECT_TRUE(play->icon().endsWith("audio_play_pause.svg"));
  playState(vorna::PlayState::pause);
  EXPECT_TRUE(play->icon().endsWith("audio_play_play.svg"));
  // The playing reading is set before the state changes, so the button finds it when it handles
  // buffering. Sound that is meant to go on keeps the pause icon while it buffers.
  readings->playing = true;
  playState(vorna::PlayState::buffering);
  EXPECT_TRUE(play->icon().endsWith("audio_play_pause.svg"));
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(contains("smartPlay"));
}

TEST_F(AudioControlsTest, TheSpeedMenuOpensBelowTheButtonAndAPickSetsTheSpeed) {
  showApp();
  auto* speed = part<vorna::AudioPlayerSpeed>();
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->button()->text(), QString::fromUtf8("倍速"));
  speed->popover()->pointerEntered();
  advance(400ms);
  pump();
  QWidget* panel = speed->popover()->panel();
  ASSERT_NE(panel, nullptr);
  // The panel hangs in the app's overlay and not under the button, so the toolbar's bounds do not
  // clip it.
  EXPECT_EQ(panel->parentWidget(), app->overlay());
  const QRect button = inWindow(speed->button());
  const QRect menu = inWindow(speed->popover()->content());
  EXPECT_EQ(menu.size(), QSize(308, 48));
  EXPECT_EQ(menu.right(), button.right());
  EXPECT_EQ(menu.bottom(), button.bottom() + 57);
  // Above the playlist.
  const QImage image = grab();
  keepGrab(image, "audio_controls_speed_menu");
  // A point near the menu's lower left corner must be the menu's own white, which shows that it is
  // painted over what lies beneath.
  EXPECT_EQ(image.pixelColor(menu.left() + 4, menu.bottom() - 4), QColor(Qt::white));

  // Pick "1.5".
  vorna::AudioPlayerHover* entry = speed->entries().at(4);
  EXPECT_EQ(entry->text(), "1.5x");
  QTest::mouseClick(entry, Qt::LeftButton);
  advance(400ms);
  pump();
  EXPECT_TRUE(contains("setSpeed(1.5)"));
  EXPECT_EQ(store().state().audio.speed, 1.5);
  EXPECT_EQ(speed->button()->text(), "1.5x");
  EXPECT_EQ(speed->selected(), 4);
  EXPECT_TRUE(entry->active());
  EXPECT_FALSE(speed->entries().at(2)->active());
  // The popover's value is back at 0 after the 400 ms: a pick also closes the menu.
  EXPECT_DOUBLE_EQ(speed->popover()->value(), 0);

  // The desktop application's 1.26 shows as 1.3x; the menu keeps its mark.
  vorna::audioManager().handleSpeed(1.26);
  pump();
  EXPECT_EQ(speed->button()->text(), "1.3x");
  EXPECT_EQ(speed->selected(), 4);
  EXPECT_EQ(vorna::AudioPlayerSpeed::buttonText(0.7), "0.7x");
  // The button text always has one decimal, so a whole speed reads "2.0x", not "2x".
  EXPECT_EQ(vorna::AudioPlayerSpeed::buttonText(2), "2.0x");
}

TEST_F(AudioControlsTest, TheProgressBarsBubbleFollowsThePointerAndADragSeeks) {
  // A 300 px bar: 172 + 300 + 16.
  showApp({488, 420});
  auto* slider = part<vorna::AudioPlayerSlider>();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(inWindow(slider).left(), 172);
  // Every x and bubble position below is worked out for a 300 px bar, so the test stops here if
  // the layout gives another width.
  ASSERT_EQ(slider->width(), 300);
  vorna::UpdateAudioTimeAction times;
  times.duration = 200;
  times.playPos = 10;
  times.curPos = 10;
  set(times);

  enter(slider);
  EXPECT_TRUE(slider->bubbleShown());
  hover(slider->bar(), 150);
  // The middle of the bar is 100 s of 200 s, shown as minutes and seconds.
  EXPECT_EQ(slider->bubbleText(), "01:40 / 03:20");
  // The bubble is 86 px wide and centred on the pointer: 150 - 43 = 107. Near the ends it is held
  // inside the bar, at 0 and at 300 - 86 = 214.
  EXPECT_DOUBLE_EQ(slider->bubbleLeft(), 107);
  EXPECT_EQ(inWindow(slider->bubble()).left(), 172 + 107);
  // QRect::bottom() is the last row inside the rectangle, so both sides add 1 to compare real
  // edges: the bubble ends 22 px above the slider's lower edge.
  EXPECT_EQ(inWindow(slider->bubble()).bottom() + 1, inWindow(slider).bottom() + 1 - 22);
  keepGrab(grab(), "audio_controls_bubble");
  hover(slider->bar(), 0);
  EXPECT_DOUBLE_EQ(slider->bubbleLeft(), 0);
  hover(slider->bar(), 300);
  EXPECT_DOUBLE_EQ(slider->bubbleLeft(), 300 - 86);

  // Dragging to 95.7 s shows 95 and seeks there at the release.
  press(slider->bar(), 300 * 95.7 / 200);
  pump();
  // The seconds are cut off, not rounded: 95.7 becomes 95. During the gesture only the shown
  // position in the store moves, and the player is asked to seek at the release.
  EXPECT_EQ(store().state().audio.playPos, 95);
  EXPECT_FALSE(contains("seekTo(95)"));
  release(slider->bar(), 300 * 95.7 / 200);
  pump();
  EXPECT_TRUE(contains("seekTo(95)"));
  EXPECT_EQ(sent("fact.click", "audio_seek").size(), 1u);
  EXPECT_TRUE(slider->bubbleShown()) << "the bubble stays until the pointer leaves";
  leave(slider);
  EXPECT_FALSE(slider->bubbleShown());
  EXPECT_FALSE(slider->bubble()->isVisible());

  // A track without a length yet.
  times.duration = 0;
  set(times);
  hover(slider->bar(), 120);
  // Without a duration the pointer's place stands for no time, so the text is all zeros and no
  // division by zero may leak into it.
  EXPECT_EQ(slider->bubbleText(), "00:00 / 00:00");
  press(slider->bar(), 120);
  release(slider->bar(), 120);
  EXPECT_DOUBLE_EQ(slider->bubbleLeft(), 0);
}

TEST_F(AudioControlsTest, AShortListNeverScrollsALongOneScrollsToTheCurrentTrack) {
  // The list and index are set before the screen is built, so the scroll that follows opening
  // already has its target.
  playlist(4, 3);
  showApp({488, 360});
  auto* songs = part<vorna::AudioPlayerSongList>();
  ASSERT_NE(songs, nullptr);
  advance(4s);
  pump();
  EXPECT_EQ(songs->list()->offset(), 0);
  // Destroys the screen and its widgets, so `songs` dangles until it is fetched again from the
  // next screen.
  app.reset();
  pump();

  playlist(20, 14);
  showApp({488, 360});
  songs = part<vorna::AudioPlayerSongList>();
  advance(2900ms);
  pump();
  // The first scroll waits about three seconds after opening: nothing has moved at 2.9 s, and by
  // 3.6 s the list has arrived.
  EXPECT_EQ(songs->list()->offset(), 0);
  advance(700ms);
  pump();
  // Rows are 48 px high, so track 14 stands at the top at 672 px.
  EXPECT_EQ(songs->list()->offset(), 14 * 48);

  // A switch with three tracks from it to the end does not scroll; four do.
  vorna::eventBus().emit(std::string(vorna::event_names::kOnManualCut), Json(17));
  advance(600ms);
  pump();
  EXPECT_EQ(songs->list()->offset(), 14 * 48);
  vorna::eventBus().emit(std::string(vorna::event_names::kOnManualCut), Json(16));
  advance(600ms);
  pump();
  EXPECT_EQ(songs->list()->offset(), 16 * 48);
  // Each "audioChanged" waits and scrolls again; the runs that are over are
  // not kept.
  for (int i = 0; i < 5; ++i) {
    vorna::eventBus().emit(std::string(vorna::event_names::kAudioChanged), Json::object());
    advance(3100ms);
    pump();
  }
  EXPECT_LE(songs->pendingScrolls(), 1u);
  // The list is gone: the bus finds it dead and does nothing.
  app.reset();
  pump();
  // Both events go out after the widget's death, and the clock runs past the three-second wait, so
  // a callback that still held the list would run here.
  vorna::eventBus().emit(std::string(vorna::event_names::kOnManualCut), Json(2));
  vorna::eventBus().emit(std::string(vorna::event_names::kAudioChanged), Json::object());
  advance(4s);
  pump();
}

TEST_F(AudioControlsTest, RowClicksSwitchThroughTheThrottleAndTheFolderButtonOpensTheFolder) {
  playlist(5, 1);
  showApp();
  auto* songs = part<vorna::AudioPlayerSongList>();
  const auto rowOf = [&](int index) {
    // Takes the row's first descendant as its clickable part. The cast gives null if that is
    // another type, which the assertion below checks for row 1.
    return dynamic_cast<vorna::AudioPlayerHover*>(songs->row(index)->findChildren<QWidget*>()[0]);
  };
  ASSERT_NE(rowOf(1), nullptr);
  QTest::mouseClick(rowOf(1), Qt::LeftButton, {}, QPoint(40, 20));
  pump();
  // Row 1 is the current track, so clicking it neither switches nor reports a click.
  EXPECT_TRUE(sent("fact.click", "audio_playlist_click").empty());
  QTest::mouseClick(rowOf(3), Qt::LeftButton, {}, QPoint(40, 20));
  advance(500ms);
  QTest::mouseClick(rowOf(4), Qt::LeftButton, {}, QPoint(40, 20));
  pump();
  // Both clicks are reported, but the second comes 500 ms after the first and is held back by the
  // throttle, so only track 3 gets a switch.
  EXPECT_EQ(sent("fact.click", "audio_playlist_click").size(), 2u);
  EXPECT_EQ(sent("fact.click", "audio_playlist_click")[0]["data"]["d"], "playlist_click");
  EXPECT_EQ(count("switch(3,click)"), 1u);
  EXPECT_EQ(count("switch(4,click)"), 0u);

  // The folder button of the third row.
  QWidget* folder = nullptr;
  for (QWidget* child : songs->row(2)->findChildren<QWidget*>())
    if (child->objectName() == "AudioPlayerFolderButton") folder = child;
  ASSERT_NE(folder, nullptr);
  // Gives the row throttle far longer than the 500 ms above, so that a folder click leaking
  // through to the row would show up as a switch to track 2 instead of being swallowed.
  advance(2s);
  QTest::mouseClick(folder, Qt::LeftButton);
  pump();
  app_test::FakeDesktopHost::spin();
  EXPECT_EQ(sent("fact.click", "audio_playlist_openmenu").size(), 1u);
  bool opened = false;
  for (const auto& message : host.received) {
    // The folder is opened by a message to the desktop host whose hash joins the track's pdirFid,
    // here "dir2", with the list's title.
    if (message.event() == "sys.evokeMainWindow" &&
        message.data().value("name", "") == "hashchange")
      opened = message.data().value("hash", "") == std::string("#/list/all/dir2-") + "当前音频列表";
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(count("switch(2,click)"), 0u);
  // 1152 / 1024 is 1.125, shown with two decimals as 1.12. A missing size gives an empty text
  // rather than a zero.
  EXPECT_EQ(vorna::AudioPlayerSongList::sizeText(1152), "1.12 KB");
  EXPECT_EQ(vorna::AudioPlayerSongList::sizeText(std::nullopt), "");
}

TEST_F(AudioControlsTest, TheCurrentRowIsBlueWithTheIndicatorAndTheOthersGrey) {
  playlist(5, 1);
  showApp();
  auto* songs = part<vorna::AudioPlayerSongList>();
  const QImage image = grab();
  keepGrab(image, "audio_controls_playlist");
  // Counts blue and dark grey pixels in the first 80 px of a row's title, from the one image
  // grabbed above. Thresholds are used because smoothed glyph edges mix the text colour with the
  // background, and the lightness limit keeps a pale background out of the grey count.
  const auto titleColours = [&](int index) {
    int blue = 0, grey = 0;
    for (QWidget* child : songs->row(index)->findChildren<QWidget*>()) {
      if (child->objectName() != "AudioPlayerSongTitle") continue;
      const QRect box = inWindow(child);
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x < box.left() + 80; ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c.blue() > 200 && c.red() < 120) ++blue;
          if (std::abs(c.red() - c.blue()) < 20 && c.lightness() < 160) ++grey;
        }
    }
    return std::pair{blue, grey};
  };
  // More than 10 matching pixels are asked for, so a few stray ones cannot pass for a title.
  EXPECT_GT(titleColours(1).first, 10);
  EXPECT_EQ(titleColours(0).first, 0);
  EXPECT_GT(titleColours(0).second, 10);

  std::vector<vorna::AudioPlayingIndicator*> indicators;
  for (QWidget* child : songs->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<vorna::AudioPlayingIndicator*>(child))
      indicators.push_back(found);
  // Exactly one indicator may exist in the whole list, and it must sit inside the current row.
  ASSERT_EQ(indicators.size(), 1u);
  EXPECT_TRUE(songs->row(1)->isAncestorOf(indicators[0]));
  EXPECT_TRUE(indicators[0]->loaded());
  const QImage first = indicators[0]->frame();
  advance(300ms);
  // Comparing two frames 300 ms apart shows that the animation really runs, not merely that its
  // data has loaded.
  EXPECT_NE(indicators[0]->frame(), first);
}

}  // namespace
