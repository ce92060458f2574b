// Frames measured from the real paints of a window that scrolls.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/driver/frame_timings.h"
#include "perfwatch/src/driver/widget_render_node.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "support/binding_fixture.h"
#include "support/monitor_fixture.h"
#include "support/scroll_window.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;

// The real monitor over a 1400 × 800 window filled by a scroll area whose
// content costs 10 ms a paint.
class FrameWidgetsTest : public MonitorTest {
 protected:
  // Installs a fresh Performance as the shared instance, so the frames painted by this window are
  // measured by a monitor that starts without state. Pending timings are discarded before the
  // window is sized, which keeps frames of an earlier test out of this one.
  FrameWidgetsTest() {
    PageInfoCenter::resetInstance();
    PageStack::setInstance(nullptr);
    Performance::setInstance(std::make_shared<Performance>());
    Performance::instance().init(PerformanceConfig{std::nullopt, 1000});
    FrameTimings::instance().discardPending();
    window.resize(1400, 800);
    page->setGeometry(window.rect());
  }
  ~FrameWidgetsTest() override {
    // Members are destroyed in reverse order, so the window goes before the binding. Detaching
    // here, while both still exist, ends the binding's tie to a window about to vanish.
    binding.attach(nullptr);
    Performance::setInstance(nullptr);
    PageInfoCenter::resetInstance();
  }

  // Shows the window and forgets what its first paints recorded.
  void show() {
    binding.attach(&window);
    ASSERT_TRUE(showExposed(window));
    clock.advance(2s);
    // The clear comes after the two seconds have passed, so records that fall due in that time are
    // dropped along with those of the first paints.
    PerformanceDataCenter::instance().clear({dataKind<RawFrameData>(), dataKind<FrameData>()});
  }
  std::vector<std::int64_t> rawDurations() const {
    std::vector<std::int64_t> found;
    for (const auto& frame : historyOf<RawFrameData>()) found.push_back(frame->duration);
    return found;
  }
  std::string areaKey() { return WidgetRenderNode(page, &window).identity(); }

  PushingBinding binding;
  QWidget window;
  // The window is the parent and deletes the page, hence the raw pointer. It must be declared
  // after the window, which has to exist first.
  ScrollPage* page = new ScrollPage(clock, 10ms, &window);
};

TEST_F(FrameWidgetsTest, EveryScrollStepIsOneFrameAndAnIdleWindowDrawsNone) {
  show();
  for (int second = 0; second < 5; ++second) {
    clock.advance(1s);
    settle();
  }
  EXPECT_TRUE(rawDurations().empty());

  for (int step = 0; step < 3; ++step) {
    page->scrollBy(40);
    settle();
  }
  // The 10 ms of paint cost advance the test clock, not real time, so each duration can be
  // compared exactly: 10 ms is 10000 microseconds.
  EXPECT_EQ(rawDurations(), (std::vector<std::int64_t>{10000, 10000, 10000}));
  // Without a press nothing is measured.
  EXPECT_TRUE(historyOf<FrameData>().empty());
  EXPECT_TRUE(historyOf<FrameTimingData>().empty());
}

TEST_F(FrameWidgetsTest, APressThenScrollingYieldsScrollingFramesAndAFrameRate) {
  show();
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(700, 400));
  settle();
  for (int step = 0; step < 12; ++step) {
    page->scrollBy(30);
    settle();
    clock.advance(40ms);
  }

  const auto frames = historyOf<FrameData>();
  ASSERT_GE(frames.size(), 12u);
  for (const auto& frame : frames) {
    ASSERT_TRUE(frame->scrollOffsets);
    ASSERT_EQ(frame->scrollOffsets->size(), 1u);
    EXPECT_EQ(frame->scrollOffsets->begin()->first, areaKey());
  }
  // Twelve steps of 30 add up to an offset of 360. The first step has no earlier offset to differ
  // from, which leaves 11 scroll records.
  EXPECT_EQ(frames.back()->scrollOffsets->begin()->second, 360.0);
  // Every step after the first moved the area since the frame before.
  const auto scrolls = historyOf<ScrollData>();
  EXPECT_EQ(scrolls.size(), 11u);
  for (const auto& scroll : scrolls) EXPECT_EQ(scroll->duration, 10000);

  const auto batches = historyOf<FrameTimingData>();
  ASSERT_FALSE(batches.empty());
  for (const auto& batch : batches) {
    for (const auto& timing : batch->timings) {
      EXPECT_EQ(timing.buildFinishMicros - timing.buildStartMicros, 10000);
    }
  }
  const auto rates = historyOf<FrameFpsUploadData>();
  ASSERT_FALSE(rates.empty());
  // Steps start about 50 ms apart, 10 ms of paint plus the 40 ms wait, yet 60 is expected: the
  // idle gaps do not lower the rate.
  EXPECT_EQ(rates[0]->fps, 60.0);
}

}  // namespace
}  // namespace perfwatch_test
