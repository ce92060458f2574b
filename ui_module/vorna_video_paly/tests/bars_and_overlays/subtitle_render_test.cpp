// The subtitle overlay of the video area.

#include "vorna_video_paly/biz/subtitle/subtitle_render.h"

#include "video_chrome_fixture.h"
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"

namespace {

using vorna::VideoSlot;

// Drives the overlay by way of what it listens to: the store for the selected track, the video
// manager's observers for the rendered text. The tests read the outcome back through currentText()
// and caption().
class SubtitleRenderTest : public screen_test::VideoChromeFixture {
 protected:
  vorna::SubtitleRender* overlay() const {
    return part<vorna::SubtitleRender>(VideoSlot::subtitles);
  }
  // Selects a subtitle track (no action of the module does), then lets the
  // listeners hear of a change.
  void selectTrack(int index) {
    // The silent replacement tells no listener. The dispatch after it, whose value does not matter
    // to these tests, is what makes them look at the new index.
    vorna::AppState state = store().state();
    state.videoSubtitleState->selectedIndex = index;
    store().container().replaceSilently(state);
    dispatch(vorna::UpdateHDRModeAction(false));
  }
  void render(const std::string& text) {
    manager->notifyObserver([&text](vorna::VideoManagerEventObserver& observer) {
      observer.onDidRenderSubtitle(text);
    });
    pump();
  }
};

TEST_F(SubtitleRenderTest, WithoutATrackTextsAreIgnored) {
  showScreen();
  EXPECT_TRUE(overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
  render("hello");
  EXPECT_EQ(overlay()->currentText(), std::nullopt);
  EXPECT_EQ(overlay()->caption(), std::nullopt);
}

TEST_F(SubtitleRenderTest, ATrackShowsTheTextAndASizeChangeSkipsOneDrawing) {
  showScreen();
  selectTrack(0);
  // With a track selected an empty text is kept as "", which is not the same as nullopt, but it
  // gives no caption to draw.
  render("");
  EXPECT_EQ(overlay()->currentText(), "");
  EXPECT_EQ(overlay()->caption(), std::nullopt);

  render("hello world");
  ASSERT_TRUE(overlay()->caption());
  EXPECT_EQ(overlay()->caption()->fontSize, 20);

  // The resize notice after this draws the kept text again, now at 28 instead of 20, without a new
  // text from the player.
  setWindow({.isMaximize = true});
  EXPECT_EQ(overlay()->caption(), std::nullopt) << "the drawing after the size change";
  overlay()->onWindowResized(false, {1920, 1080});
  ASSERT_TRUE(overlay()->caption());
  EXPECT_EQ(overlay()->caption()->fontSize, 28);

  // A new player forgets the text without drawing again.
  emit("onInit");
  EXPECT_EQ(overlay()->currentText(), std::nullopt);
  EXPECT_TRUE(overlay()->caption());
}

TEST_F(SubtitleRenderTest, TheCaptionIsATranslucentBoxAboveTheBottom) {
  showScreen();
  giveScreenAPlayer();
  selectTrack(0);
  render("The quick brown fox jumps over the lazy dog");
  ASSERT_TRUE(overlay()->caption());
  const QRect box = overlay()->caption()->box;
  const QWidget* area = screen->videoArea();
  // QRect::bottom() is the last row inside the box, so 1 is added to get its lower edge, 80 above
  // the area's bottom.
  EXPECT_EQ(box.bottom() + 1, area->height() - 80);
  EXPECT_NEAR(box.center().x(), area->width() / 2, 1);
  EXPECT_LE(box.width(), area->width() - 40);
  const QImage image = app->grab().toImage();
  keepGrab(image, "subtitle_caption");
  // Black at 30 % over the green frame, just inside the box's left edge.
  const QColor inside = at(image, box.left() + 6, box.center().y());
  // The frame's green is 200 and the box's alpha 0x4c / 255, about 0.3, so about 140 is left. The
  // tolerance of 3 takes up rounding.
  EXPECT_NEAR(inside.green(), 200 * (1 - 0x4c / 255.0), 3);
  EXPECT_EQ(inside.red(), 0);
  EXPECT_EQ(at(image, box.left() - 4, box.center().y()), QColor(0, 200, 0));
  int white = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if (at(image, x, y).lightness() > 200) ++white;
  EXPECT_GT(white, 50) << "the text";

  // A text wider than the area wraps inside it.
  render(std::string(400, 'w'));
  ASSERT_TRUE(overlay()->caption());
  // The text has no space, so the line break has to fall inside the word.
  EXPECT_LE(overlay()->caption()->box.width(), area->width() - 40);
  EXPECT_GT(overlay()->caption()->box.height(), 2 * 20);
}

TEST_F(SubtitleRenderTest, AResizeInPictureInPictureDoesNotRedraw) {
  showScreen();
  vorna::SubtitleRender* shown = overlay();
  // Counted from here, so that the drawings made while the screen came up do not matter.
  const int before = shown->drawings();
  shown->onWindowResized(true, {448, 252});
  EXPECT_EQ(shown->drawings(), before);
  shown->onWindowResized(false, {1200, 678});
  EXPECT_EQ(shown->drawings(), before + 1);
}

TEST_F(SubtitleRenderTest, ARemovedOverlayIgnoresItsListeners) {
  showScreen();
  selectTrack(0);
  // A second overlay, owned by the test and not by the screen. It puts itself on both observer
  // lists when built and must leave them when destroyed.
  auto removed = std::make_unique<vorna::SubtitleRender>();
  // Kept for comparing addresses; after reset() it must not be followed.
  vorna::SubtitleRender* raw = removed.get();
  EXPECT_THAT(manager->observers(), testing::Contains(raw));
  EXPECT_THAT(vorna::windowService().observers, testing::Contains(raw));
  removed.reset();
  EXPECT_THAT(manager->observers(), testing::Not(testing::Contains(raw)));
  EXPECT_THAT(vorna::windowService().observers, testing::Not(testing::Contains(raw)));
  // Were the destroyed overlay still on a list, these notices would reach freed memory.
  emit("onInit");
  render("still here");
  // The screen's own overlay still follows.
  EXPECT_EQ(overlay()->currentText(), "still here");
  emit("onInit");
  EXPECT_EQ(overlay()->currentText(), std::nullopt);
}

}  // namespace
