// Picture-in-picture: the enter and exit thunks on the window service and
// the controls over the small window.

#include "tulo/platform.h"
#include "video_chrome_fixture.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/toast/toast_detached.h"

namespace {

using namespace std::chrono_literals;
using screen_test::Json;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;
using vorna::VideoSlot;
using vorna::WindowStyle;

class PicInPicTest : public screen_test::VideoChromeFixture {
 protected:
  // Looked up by slot on each call, so a test that leaves the small window and enters it again has
  // to ask again and not keep the old pointer.
  vorna::PipControl* controls() const { return part<vorna::PipControl>(VideoSlot::pipControl); }
  // The small window with the pointer active.
  vorna::PipControl& enterSmallWindow() {
    showScreen();
    giveScreenAPlayer();
    dispatch(vorna::enterPip());
    // The window manager's own resize is checked as a recorded call; the widget gets the same size
    // by hand here, and the button positions checked below are worked out from 448 and 252.
    app->resize(448, 252);
    // The flag means idle: false keeps the controls up, true takes them away.
    dispatch(vorna::ToolbarShowAction(false));
    EXPECT_NE(controls(), nullptr);
    return *controls();
  }
  // Clears the old toast first, so true means that this very text was accepted and is on show.
  // While toasts are switched off the result is false.
  bool toastShows(const char* text) {
    vorna::Toast::clear();
    vorna::toastDetached(QString::fromUtf8(text));
    pump();
    return vorna::Toast::entry() != nullptr && vorna::Toast::message() == QString::fromUtf8(text);
  }
};

TEST_F(PicInPicTest, EnterThenExitComesBackToTheStyleItLeftWithToasts) {
  const WindowStyle styles[] = {WindowStyle::normal, WindowStyle::panel};
  for (WindowStyle style : styles) {
    SCOPED_TRACE(static_cast<int>(style));
    showScreen();
    setWindow({.windowStyle = style});
    EXPECT_TRUE(toastShows("before"));
    // Drops the calls made so far, so the setSize found below comes from entering.
    windowManager->calls.clear();

    dispatch(vorna::enterPip());
    EXPECT_EQ(store().state().window.windowStyle, WindowStyle::pip);
    EXPECT_TRUE(vorna::windowService().isPip);
    EXPECT_TRUE(windowManager->alwaysOnTop);
    EXPECT_THAT(windowManager->calls, Contains("setSize(448x252)"));
    // Has to come before toastShows, which clears the toast itself and would hide a leftover.
    EXPECT_EQ(vorna::Toast::entry(), nullptr) << "the shown toast goes";
    EXPECT_FALSE(toastShows("speed 2.0x"));

    dispatch(vorna::exitPip());
    EXPECT_EQ(store().state().window.windowStyle, style);
    EXPECT_FALSE(vorna::windowService().isPip);
    EXPECT_FALSE(windowManager->alwaysOnTop);
    EXPECT_TRUE(toastShows("after"));
    if (style == WindowStyle::panel) {
      EXPECT_NE(screen->sideArea(), nullptr);
    }
  }
}

TEST_F(PicInPicTest, ExitTogglesFullScreenOnlyWhenTheSliceSaysFullScreen) {
  for (bool fullScreen : {false, true}) {
    SCOPED_TRACE(fullScreen);
    showScreen();
    dispatch(vorna::enterPip());
    // Set after entering, so the exit has to go by the slice as it stands at that moment.
    dispatch(vorna::UpdateFullScreenAction(fullScreen));
    windowManager->calls.clear();
    dispatch(vorna::exitPip());
    // Counted, not just looked for, so a second toggle that undoes the first fails too.
    const auto toggles =
        std::count_if(windowManager->calls.begin(), windowManager->calls.end(),
                      [](const std::string& call) { return call.starts_with("setFullScreen("); });
    EXPECT_EQ(toggles, fullScreen ? 1 : 0);
    EXPECT_EQ(windowManager->fullScreen, fullScreen);
    // Both the window manager and the slice go back, so no pass leaves full screen on behind it.
    windowManager->fullScreen = false;
    dispatch(vorna::UpdateFullScreenAction(false));
  }
}

TEST_F(PicInPicTest, TheControlsGoWhileThePointerIsIdleAndAMoveBringsThemBack) {
  vorna::PipControl& layer = enterSmallWindow();
  QImage active = app->grab().toImage();
  keepGrab(active, "pip_controls");
  // The video is plain green (0, 200, 0) with a lightness of 100, so pixels above 220 come from
  // the controls.
  int white = 0;
  for (int y = 0; y < active.height(); ++y)
    for (int x = 0; x < active.width(); ++x)
      if (at(active, x, y).lightness() > 220) ++white;
  EXPECT_GT(white, 100) << "the icons";
  EXPECT_EQ(layer.closeButton()->geometry(), QRect(448 - 12 - 28, 12, 28, 28));
  // The row is 128 wide, two buttons of 54 with 20 between them: back starts at (448 - 128) / 2 =
  // 160, play at 160 + 74 = 234, both at y = 174.
  EXPECT_EQ(layer.backButton()->geometry(), QRect((448 - 128) / 2, 252 - 24 - 54, 54, 54));
  EXPECT_EQ(layer.playButton()->geometry(), QRect((448 - 128) / 2 + 74, 252 - 24 - 54, 54, 54));
  EXPECT_TRUE(layer.playButton()->icon().endsWith("pip_pause.svg"));

  dispatch(vorna::ToolbarShowAction(true));
  const QImage idle = app->grab().toImage();
  keepGrab(idle, "pip_idle");
  // Every fourth pixel both ways must be bare video, so any control left over the picture shows up
  // as another colour.
  for (int y = 0; y < idle.height(); y += 4)
    for (int x = 0; x < idle.width(); x += 4)
      ASSERT_EQ(at(idle, x, y), QColor(0, 200, 0)) << x << "," << y;
  EXPECT_EQ(screen->childAt(QPoint(224, 200)), screen->playerRegion()->childAt(QPoint(224, 200))
                                                   ? screen->childAt(QPoint(224, 200))
                                                   : screen->playerRegion());

  // The pointer moves over the video: the controls come back.
  advance(200ms);
  QWidget* region = screen->playerRegion();
  // Sent to the video region and not to the layer: the way back runs through the store, where
  // hoverOff turns false.
  mouse(region, QEvent::MouseMove, QPoint(100, 100));
  pump();
  EXPECT_FALSE(store().state().video.hoverOff);
  EXPECT_TRUE(layer.controlsShown());
  EXPECT_TRUE(layer.backButton()->isVisible());
}

TEST_F(PicInPicTest, APressOnTheEmptyLayerDragsAndAPressOnAButtonDoesNot) {
  vorna::PipControl& layer = enterSmallWindow();
  journal.entries.clear();
  mouse(layer.backButton(), QEvent::MouseButtonPress, QPoint(27, 27));
  settle();
  EXPECT_THAT(journal.entries, Not(Contains("startDragging")));
  // The release completes a click on back, which leaves the small window; that is why it is
  // entered again before the second half.
  mouse(layer.backButton(), QEvent::MouseButtonRelease, QPoint(27, 27), Qt::LeftButton);
  settle();

  dispatch(vorna::enterPip());
  journal.entries.clear();
  // In the 448 by 252 layout (60, 60) is clear of the buttons: close starts at x = 408 and the
  // lower row at y = 174.
  mouse(controls(), QEvent::MouseButtonPress, QPoint(60, 60));
  settle();
  EXPECT_THAT(journal.entries, ElementsAre("startDragging"));
}

TEST_F(PicInPicTest, TheButtonsSendTheirStatistics) {
  vorna::PipControl& layer = enterSmallWindow();
  // The toggle reaches the player once it is prepared.
  const struct {
    bool prepared;
    bool playing;
    const char* name;
    const char* d;
  } plays[] = {{true, true, "picture_pause", "pause"},
               {true, false, "picture_play", "play"},
               {false, true, "picture_play", "play"}};
  for (const auto& c : plays) {
    SCOPED_TRACE(c.name);
    // Both flags are set on every pass because the tap before may have flipped the playing state.
    // The statistic names what the tap asks for, so a playing video reports a pause.
    player().prepared = c.prepared;
    player().playing = c.playing;
    host.received.clear();
    journal.entries.clear();
    tap(layer.playButton());
    EXPECT_THAT(statistics(c.name, "fact.click"), ElementsAre(Json{{"c", "function"}, {"d", c.d}}));
    if (c.prepared) {
      EXPECT_THAT(journal.entries, Contains("smartPlay"));
      EXPECT_EQ(player().playing, !c.playing);
      EXPECT_EQ(store().state().video.isPlaying, !c.playing);
    } else {
      // An unprepared player still gets its click counted, but the toggle stops short of it.
      EXPECT_THAT(journal.entries, Not(Contains("smartPlay")));
      EXPECT_EQ(player().playing, c.playing);
    }
  }

  host.received.clear();
  // Comes last because it leaves the small window and takes the controls out of use.
  tap(layer.backButton());
  settle();
  EXPECT_THAT(statistics("picture_back", "fact.click"),
              ElementsAre(Json{{"c", "function"}, {"d", "back"}}));
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::normal);
}

TEST_F(PicInPicTest, CloseLeavesTheWindowReadyForTheNextVideo) {
  showScreen();
  // Starting from the panel tells a restored style from a mere fall back to normal.
  setWindow({.windowStyle = WindowStyle::panel});
  dispatch(vorna::enterPip());
  app->resize(448, 252);
  dispatch(vorna::ToolbarShowAction(false));
  host.received.clear();
  tap(controls()->closeButton());
  settle();
  EXPECT_THAT(statistics("picture_close", "fact.click"),
              ElementsAre(Json{{"c", "function"}, {"d", "close"}}));
  EXPECT_EQ(store().state().window.windowStyle, WindowStyle::panel);
  // Entering switched toasts off; without this the next video would show none.
  EXPECT_TRUE(vorna::Toast::enabled());
  EXPECT_FALSE(vorna::windowService().isPip);
  EXPECT_TRUE(journalHas("closeVideo"));
}

TEST_F(PicInPicTest, ThereIsNoCloseButtonOnMacOS) {
  // Has to be in place before the controls are built, and lasts until the end of the test.
  tulo::ScopedPlatformOverride platform(tulo::Platform::MacOS);
  vorna::PipControl& layer = enterSmallWindow();
  EXPECT_EQ(layer.closeButton(), nullptr);
  EXPECT_NE(layer.backButton(), nullptr);
}

}  // namespace
