// The video screen: its frames, slots, overlays, pointer and keys, on the
// scripted player's engine with the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "vexo_video_plugin/tests/player_fixture.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/widgets/video_paly/video.h"
#include "vorna_video_paly/widgets/video_paly/video_parts.h"

namespace {

using namespace std::chrono_literals;
using vorna::VideoSlot;
using vorna::WindowStyle;

class VideoScreenTest : public vexo_test::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    vorna::Store::setFactory(nullptr);
  }
  // The screen goes first, while the store and the player engine it was built on are still there.
  // The idle hold, the toasts and the store are global and would otherwise reach into the next
  // test.
  void TearDown() override {
    screen.reset();
    vorna::useIdle().holdOn();
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::Store::setFactory(nullptr);
    PlayerFixture::TearDown();
  }

  // The default size is the one the geometry checks count on. A second call replaces the former
  // screen, so pointers to its parts must not be kept.
  vorna::Video& makeScreen(QSize size = {1200, 678}) {
    screen = std::make_unique<vorna::Video>();
    screen->resize(size);
    screen->show();
    pump();
    return *screen;
  }
  // An update names just the fields to change: setting the sub panel later leaves the panel style
  // in place. The pump lets the screen follow before the caller looks at it.
  void setWindow(vorna::WindowStateUpdate update) {
    vorna::store().dispatch(vorna::internal::WindowStateUpdateAction(update));
    pump();
  }
  // The slots whose part the current frame holds.
  std::vector<VideoSlot> slotsPresent() const {
    std::vector<VideoSlot> present;
    for (VideoSlot slot :
         {VideoSlot::header, VideoSlot::toolbar, VideoSlot::subtitles, VideoSlot::episodeAlert,
          VideoSlot::mainPanel, VideoSlot::subPanel, VideoSlot::pipControl}) {
      // Parts are collected in the order of the list above, and the ElementsAre checks depend on
      // that order.
      if (screen->part(slot)) present.push_back(slot);
    }
    return present;
  }

  std::unique_ptr<vorna::Video> screen;
};

TEST_F(VideoScreenTest, EachWindowStyleHasItsFrameAndSlots) {
  makeScreen();
  using testing::ElementsAre;
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::header, VideoSlot::toolbar,
                                          VideoSlot::subtitles, VideoSlot::episodeAlert));
  EXPECT_EQ(screen->videoArea()->geometry(), QRect(0, 0, 1199, 678));
  EXPECT_EQ(screen->sideArea(), nullptr);
  EXPECT_EQ(screen->part(VideoSlot::toolbar)->objectName(), "Toolbar");

  setWindow({.windowStyle = WindowStyle::panel});
  EXPECT_THAT(slotsPresent(),
              ElementsAre(VideoSlot::header, VideoSlot::toolbar, VideoSlot::subtitles,
                          VideoSlot::episodeAlert, VideoSlot::mainPanel));
  // The side area is 354 wide and starts 52 below the top edge: x is 1200 - 354 = 846 and the
  // height 678 - 52 = 626. One more pixel separates it from the video, which keeps 845.
  EXPECT_EQ(screen->sideArea()->geometry(), QRect(1200 - 354, 52, 354, 678 - 52));
  EXPECT_EQ(screen->videoArea()->width(), 1200 - 354 - 1);

  setWindow({.subPanelState = vorna::SubPanelState::note});
  // Two panels of 354 and a pixel between them make 709, so the side area moves to x = 491. The
  // video loses another 355 and is left with 490.
  EXPECT_EQ(screen->sideArea()->geometry(), QRect(1200 - 709, 52, 709, 678 - 52));
  EXPECT_EQ(screen->videoArea()->width(), 1200 - 354 - 1 - 355);
  // In the side area's own coordinates: the main panel takes 0 to 353 and the dividing pixel is
  // 354.
  EXPECT_EQ(screen->part(VideoSlot::subPanel)->geometry(), QRect(355, 0, 354, 678 - 52));

  // Kept for its address alone, to show that the pip style uses a frame of its own.
  QWidget* normalFrame = screen->frame();
  setWindow({.windowStyle = WindowStyle::pip});
  EXPECT_NE(screen->frame(), normalFrame);
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::pipControl));
  EXPECT_EQ(screen->videoArea(), nullptr);
  EXPECT_EQ(screen->playerRegion()->geometry(), QRect(0, 0, 1200, 678));

  setWindow({.windowStyle = WindowStyle::normal});
  EXPECT_THAT(slotsPresent(), ElementsAre(VideoSlot::header, VideoSlot::toolbar,
                                          VideoSlot::subtitles, VideoSlot::episodeAlert));
}

TEST_F(VideoScreenTest, ARegisteredBuilderFillsItsSlotAndTheBuiltInComesBack) {
  int built = 0;
  // Builders are registered globally and not per screen, so this one has to be in place before the
  // screen is made. It refers to a local counter and must be unregistered before the test ends.
  vorna::VideoParts::setBuilder(VideoSlot::toolbar, [&built] {
    ++built;
    auto part = std::make_unique<QLabel>("bar");
    part->setObjectName("FilledToolbar");
    return part;
  });
  makeScreen();
  QWidget* toolbar = screen->part(VideoSlot::toolbar);
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->objectName(), "FilledToolbar");
  EXPECT_EQ(toolbar->parentWidget(), screen->videoArea());
  EXPECT_EQ(toolbar->geometry(), screen->videoArea()->rect());
  // Switching to the panel style keeps the video area's parts.
  setWindow({.windowStyle = WindowStyle::panel});
  // The same pointer and a count of 1 show that the part was kept, not built again.
  EXPECT_EQ(screen->part(VideoSlot::toolbar), toolbar);
  EXPECT_EQ(built, 1);

  // Unregistering alone does not swap the part on show. Going to pip and back has the normal
  // frame's parts made anew, and the built-in toolbar is then chosen.
  vorna::VideoParts::setBuilder(VideoSlot::toolbar, nullptr);
  setWindow({.windowStyle = WindowStyle::pip});
  setWindow({.windowStyle = WindowStyle::normal});
  EXPECT_EQ(screen->part(VideoSlot::toolbar)->objectName(), "Toolbar");
  // The built-in toolbar takes the pointer only inside its mask.
  EXPECT_FALSE(screen->part(VideoSlot::toolbar)->mask().isEmpty());
}

}  // namespace
