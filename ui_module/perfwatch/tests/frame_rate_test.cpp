/*
 * Tests the path from drawn frames to uploaded frame rates, stage by stage. Recorders turn render,
 * input and router events into frame records, processors turn those into jank, scroll and upload
 * records, and the data centre's history shows the result of each stage. Scroll offsets travel
 * along as optional snapshots read from a fake render tree, and comparing two of them tells
 * whether a view moved. Time comes from a manual clock, so the windows and their limits can be hit
 * to the millisecond. Frame durations are in microseconds throughout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/driver/frame_timings.h"
#include "perfwatch/src/processor/fps_processors.h"
#include "perfwatch/src/recorder/fps_recorders.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/scroll_offsets.h"
#include "support/fake_render_tree.h"
#include "support/monitor_fixture.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;
using Snapshot = std::optional<ScrollSnapshot>;

ScrollSnapshot snapshot(std::initializer_list<std::pair<const std::string, double>> entries) {
  ScrollSnapshot made;
  for (const auto& [key, value] : entries) made[key] = value;
  return made;
}

// A 1400 × 800 window holding the given nodes.
Node window(std::vector<Node> children) {
  return box(1400, 800, std::move(children));
}

// The rate is 60 × frames / (frames + dropped), where a frame longer than the budget of 16666 µs
// drops as many frames as whole budgets fit into it. 16666 drops none and gives 60; 16667 drops
// one and gives 60 × 1 / 2 = 30. For {10000, 50000} the second frame drops three, so the result is
// 60 × 2 / (2 + 3) = 24. No frames give no rate, not zero.
TEST(CalFpsTest, FramesOverTheBudgetCountTheWholeBudgetsTheyDropped) {
  const struct {
    std::vector<std::int64_t> durations;
    std::optional<double> fps;
  } cases[] = {
      {{}, std::nullopt}, {{16666}, 60.0},        {{16667}, 30.0},
      {{33333}, 20.0},    {{10000, 50000}, 24.0}, {{10000, 10000, 10000}, 60.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calFps(c.durations), c.fps) << c.durations.size();
  }
}

TEST(ScrollSnapshotTest, OnlyViewportsOfAQuarterOfTheWindowOrMoreAreWatched) {
  // 300 × 4 < 1400: too narrow; 350 × 4 = 1400: watched.
  EXPECT_TRUE(tooSmall({1400, 800}, {300, 800}));
  EXPECT_FALSE(tooSmall({1400, 800}, {350, 800}));
  // Height is held to the same rule as width: 199 × 4 = 796 is below 800.
  EXPECT_TRUE(tooSmall({1400, 800}, {1400, 199}));
  // The ratio alone would let this pass, since 1400 × 4 is not below 0, so a window without width
  // has to be ruled out separately.
  EXPECT_TRUE(tooSmall({0, 800}, {1400, 800}));
  EXPECT_TRUE(tooSmall({1400, 800}, {1400, 0}));

  const auto narrow = viewport("narrow", 300, 800);
  // Placed one box deeper than the narrow viewport, so finding it also shows that the search goes
  // down through nodes that do not scroll.
  const auto wide = viewport("wide", 350, 800);
  const auto found = getScrollRenderObject(window({narrow, box(1400, 800, {wide})}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->identity(), "wide");
  EXPECT_TRUE(getScrollRenderObject(window({leaf(100, 100)})).empty());
  EXPECT_TRUE(getScrollRenderObject(nullptr).empty());
}

// The overlay keeps covered routes among its children. Their viewports can be as large as the
// window, so the size rule would not sort them out.
TEST(ScrollSnapshotTest, TheRouteOverlayIsSearchedOnlyThroughItsRoutesOnStage) {
  auto hidden = box(1400, 800, {viewport("hidden", 1400, 800)});
  auto onStage = box(1400, 800, {viewport("shown", 1400, 800)});
  auto overlay = box(1400, 800, {hidden, onStage});
  overlay->kind = "_RenderTheatre";
  // `hidden` is a child of the overlay but missing from this list. The search must follow this
  // list for a node of this kind, or it would report the covered route's viewport too.
  overlay->semanticsChildren = std::vector<std::shared_ptr<const RenderNode>>{onStage};
  auto first = viewport("first", 1400, 800);
  auto last = viewport("last", 1400, 800);

  std::vector<std::string> order;
  for (const auto& node : getScrollRenderObject(window({first, overlay, last}))) {
    order.push_back(node->identity());
  }
  // Depth first, the last child first.
  EXPECT_EQ(order, (std::vector<std::string>{"last", "shown", "first"}));
}

// Offsets are comparable only between snapshots that name the same views; a view that came or went
// says nothing about movement.
TEST(ScrollSnapshotTest, ScrollingNeedsTwoSnapshotsOfTheSameViewsWithAMovedOne) {
  const struct {
    Snapshot a;
    Snapshot b;
    bool scrolled;
  } cases[] = {
      {std::nullopt, snapshot({{"1", 0}}), false},
      {snapshot({{"1", 0}}), std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {snapshot({{"1", 0}}), snapshot({{"1", 0}}), false},
      {snapshot({{"1", 0}}), snapshot({{"1", 4}}), true},
      {snapshot({{"1", 0}, {"2", 0}}), snapshot({{"1", 0}, {"2", 1}}), true},
      // Different entry counts never count, even with a shared view moved.
      {snapshot({{"1", 0}}), snapshot({{"1", 9}, {"2", 0}}), false},
      // The same count over other views.
      {snapshot({{"1", 0}}), snapshot({{"2", 9}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isScrollByOffset(c.a, c.b), c.scrolled);
}

TEST(ScrollSnapshotTest, TheSearchRunsTenTimesAtMostAndAgainAfterAViewportWentAway) {
  ScrollOffsets offsets;
  const auto empty = window({leaf(100, 100)});
  // The first ten calls search in vain; the last two return without walking the tree, which keeps
  // a page without a scroll view from paying for a search on each frame.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(offsets.getScrollOffset(empty), std::nullopt);
  EXPECT_EQ(offsets.searchCount(), 10);
  // A viewport appearing now is not found until the next route change.
  auto list = viewport("7", 1400, 800, 30);
  const auto withList = window({list});
  EXPECT_EQ(offsets.getScrollOffset(withList), std::nullopt);
  // A reset gives the search its tries back and sets the count to zero, which is why one search is
  // counted further down.
  offsets.reset();
  EXPECT_EQ(offsets.getScrollOffset(withList), snapshot({{"7", 30}}));
  list->offset = 42;
  // The viewport found before is remembered and its offset read afresh, so the new value appears
  // while the count stays at one.
  EXPECT_EQ(offsets.getScrollOffset(withList), snapshot({{"7", 42}}));
  EXPECT_EQ(offsets.searchCount(), 1);
  EXPECT_FALSE(offsets.needSearch());

  // Detached: skipped, and the next snapshot searches again.
  list->isAttached = false;
  // An empty snapshot differs from none: viewports were known, but the only one was detached. The
  // call also forgets them and sets the count back, so the next call may search again.
  EXPECT_EQ(offsets.getScrollOffset(withList), ScrollSnapshot{});
  EXPECT_TRUE(offsets.needSearch());
  EXPECT_EQ(offsets.searchCount(), 0);
  auto replacement = viewport("8", 1400, 800, 5);
  EXPECT_EQ(offsets.getScrollOffset(window({replacement})), snapshot({{"8", 5}}));
  EXPECT_EQ(offsets.searchCount(), 1);
}

// A batch is handed over when a frame ends 100 ms or more after the start of the batch's first
// frame.
TEST(FrameTimingsTest, FramesArriveInBatchesSpanningAHundredMillisecondsOrMore) {
  tulo::ManualClock clock;
  tulo::ScopedClock scope(clock);
  FrameTimings timings;
  std::vector<std::vector<FrameTiming>> batches;
  const auto id = timings.addTimingsCallback(
      [&](const std::vector<FrameTiming>& batch) { batches.push_back(batch); });
  const auto micros = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch())
        .count();
  };
  const auto frame = [&](std::chrono::microseconds cost, std::chrono::microseconds gap) {
    // The 0us given here does not show up in the timings: the starts expected below are read from
    // the clock.
    timings.onBeginFrame(0us);
    clock.advanceMicros(cost);
    timings.onDrawFrame(nullptr);
    clock.advanceMicros(gap);
  };
  // A drawn frame whose begin was not seen is no frame.
  timings.onDrawFrame(nullptr);
  const std::int64_t start = micros();
  // Counted from `start`, the four frames begin at 0, 50, 90 and 100 ms and end at 10, 60, 99.5
  // and 101 ms. Only the last end reaches the limit, so all four arrive together.
  frame(10ms, 40ms);
  frame(10ms, 30ms);
  EXPECT_TRUE(batches.empty());
  // Ends 99.5 ms after the first start: still gathering.
  frame(9500us, 500us);
  EXPECT_TRUE(batches.empty());
  frame(1ms, 0us);  // ends at 101 ms
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 4u);
  // Build and raster both get the whole span from begin to draw, so the two pairs are equal.
  EXPECT_EQ(batches[0][0], (FrameTiming{start, start + 10000, start, start + 10000}));
  EXPECT_EQ(batches[0][3].buildStartMicros, start + 100000);

  // One long frame is a batch of its own.
  frame(120ms, 0us);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].size(), 1u);
  timings.removeTimingsCallback(id);
  frame(120ms, 0us);
  EXPECT_EQ(batches.size(), 2u);
}

// Drives recorders as a running application would, with render, input and router events sent
// through the event centre. The clock moves only when a test or frame() advances it.
class FrameRecordersTest : public MonitorTest {
 protected:
  void dispatch(const PerformanceEvent& event) {
    PerformanceEventCenter::instance().dispatchEvent(event);
  }
  void press() { dispatch(UserInputEvent{PointerEvent{PointerPhase::down}}); }
  void route(RouterEventType type) { dispatch(RouterEvent{type, nullptr}); }
  // One frame that costs `cost`, ending on `root`.
  void frame(std::chrono::microseconds cost, const std::shared_ptr<const RenderNode>& root) {
    dispatch(RenderEvent{RenderEventType::beginFrame, nullptr});
    clock.advanceMicros(cost);
    dispatch(RenderEvent{RenderEventType::endFrame, root});
  }

  // `root` holds this same node, so a change to list->offset shows up in the next frame drawn on
  // `root`. The order of the two members matters, as the second is built from the first.
  Node list = viewport("11", 1400, 800, 0);
  Node root = window({list});
};

// Each complete frame gives a raw record. The filtered record and the scroll offsets appear only
// between a press and the next route change.
TEST_F(FrameRecordersTest, FpsRecorderMeasuresEveryFrameButKeepsOnlyThoseAfterAPress) {
  auto recorder = makeRecorder<FpsRecorder>();
  // An end without a begin measures nothing.
  dispatch(RenderEvent{RenderEventType::endFrame, root});
  EXPECT_TRUE(historyOf<RawFrameData>().empty());

  frame(10ms, root);
  // A wheel turn is no press.
  dispatch(UserInputEvent{PointerEvent{PointerPhase::scroll}});
  frame(12ms, root);
  ASSERT_EQ(historyOf<RawFrameData>().size(), 2u);
  EXPECT_EQ(historyOf<RawFrameData>()[1]->duration, 12000);
  // Before a press the tree is not read at all, so the snapshot is absent rather than empty.
  EXPECT_EQ(historyOf<RawFrameData>()[1]->scrollOffsets, std::nullopt);
  EXPECT_TRUE(historyOf<FrameData>().empty());

  press();
  list->offset = 3;
  frame(20500us, root);
  ASSERT_EQ(historyOf<FrameData>().size(), 1u);
  EXPECT_EQ(historyOf<FrameData>()[0]->duration, 20500);
  EXPECT_EQ(historyOf<FrameData>()[0]->scrollOffsets, snapshot({{"11", 3}}));
  EXPECT_EQ(historyOf<RawFrameData>().back()->scrollOffsets, snapshot({{"11", 3}}));

  // The pop cancels the press, so the last frame adds a fourth raw record but no second filtered
  // one.
  route(RouterEventType::pop);
  frame(10ms, root);
  EXPECT_EQ(historyOf<FrameData>().size(), 1u);
  EXPECT_EQ(historyOf<RawFrameData>().size(), 4u);
}

// A batch is passed on only if a press has happened since the route change and at least one second
// has gone by since the push. Calling timingsCallback() directly keeps the batches apart from the
// frames, which only supply the offsets here.
TEST_F(FrameRecordersTest, FrameFpsRecorderPassesBatchesFromOneSecondAfterThePush) {
  FrameTimings timings;
  auto recorder = makeRecorder<FrameFpsRecorder>(timings);
  const std::vector<FrameTiming> batch{{1, 2, 1, 3}};
  route(RouterEventType::push);
  recorder->timingsCallback(batch);  // not touched
  press();
  list->offset = 10;
  frame(1ms, root);
  list->offset = 50;
  frame(1ms, root);
  // The two frames took 1 ms each, so this brings the clock to 999 ms after the push, just too
  // early. One more millisecond opens the gate, and then an empty batch is still ignored.
  clock.advanceMicros(999ms - 2ms);
  recorder->timingsCallback(batch);
  EXPECT_TRUE(historyOf<FrameTimingData>().empty());
  clock.advance(1ms);
  recorder->timingsCallback({});
  EXPECT_TRUE(historyOf<FrameTimingData>().empty());
  recorder->timingsCallback(batch);
  ASSERT_EQ(historyOf<FrameTimingData>().size(), 1u);
  const auto& record = *historyOf<FrameTimingData>()[0];
  EXPECT_EQ(record.timings, batch);
  // The first frame after the press gives the start offsets and the latest one the end offsets.
  EXPECT_EQ(record.startOffsets, snapshot({{"11", 10}}));
  EXPECT_EQ(record.endOffsets, snapshot({{"11", 50}}));

  // The snapshots were handed over; a pop clears the press.
  recorder->timingsCallback(batch);
  // A batch without a new frame before it is still recorded, but has no offsets: each snapshot is
  // used for one record.
  EXPECT_EQ(historyOf<FrameTimingData>()[1]->startOffsets, std::nullopt);
  route(RouterEventType::pop);
  recorder->timingsCallback(batch);
  EXPECT_EQ(historyOf<FrameTimingData>().size(), 2u);
}

TEST_F(FrameRecordersTest, FrameFpsNewRecorderCountsRunsOfFramesLongerThanOneSecond) {
  auto recorder = makeRecorder<FrameFpsNewRecorder>();
  // Frames every 100 ms: the 11th begin after the first covers 1100 ms.
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      frame(10ms, root);
      clock.advance(90ms);
    }
  };
  // Frames before a press do not count. If they did, the run of eleven below would pass one second
  // early.
  frames(5);
  EXPECT_TRUE(historyOf<FrameTimingDataNew>().empty());
  press();
  frames(11);
  EXPECT_TRUE(historyOf<FrameTimingDataNew>().empty());
  // The twelfth begin lies 1100 ms after the first and closes the run. The eleven frames before it
  // give 11 × 1000 / 1100 = 10 frames a second.
  frames(1);
  ASSERT_EQ(historyOf<FrameTimingDataNew>().size(), 1u);
  EXPECT_DOUBLE_EQ(historyOf<FrameTimingDataNew>()[0]->fps, 11 * 1000.0 / 1100);
  // The helper moves the clock by 10 + 90 ms for this frame, so 100 ms ago is the moment it began.
  EXPECT_EQ(historyOf<FrameTimingDataNew>()[0]->timestamp, wallNowMillis() - 100);

  // A pause of 500 ms after the last end restarts the count.
  frames(5);
  // The last frame ended 90 ms ago, and 90 + 410 = 500 ms is just enough to count as a pause. Had
  // the run gone on, the five frames before it would have taken it past one second within the next
  // eleven.
  clock.advance(410ms);
  frames(11);
  EXPECT_EQ(historyOf<FrameTimingDataNew>().size(), 1u);
  frames(1);
  EXPECT_EQ(historyOf<FrameTimingDataNew>().size(), 2u);
}

// Shares the fixture for its event helpers, history and clock, while the tests feed the processors
// mainly by pushing ready-made records into the data centre.
class FrameProcessorsTest : public FrameRecordersTest {};

// Batches are gathered until more than one second has passed since the last report. The duration
// of a frame is the longer of its build and raster times.
TEST_F(FrameProcessorsTest, TimingBatchesBecomeOneFrameRateASecond) {
  auto processor = makeProcessor<FrameFpsProcessor>();
  const auto batch = [](std::vector<FrameTiming> timings, Snapshot start, Snapshot end) {
    auto record = std::make_shared<FrameTimingData>();
    record->timings = std::move(timings);
    assignSnapshot(record->startOffsets, start);
    assignSnapshot(record->endOffsets, end);
    return record;
  };
  // Build 10 ms, raster 50 ms: the frame lasts 50 ms, dropping 3 budgets.
  PerformanceDataCenter::instance().push(batch({{0, 10000, 0, 50000}}, std::nullopt, std::nullopt));
  // The very first batch is reported at once. Its single frame gives 60 × 1 / (1 + 3) = 15.
  ASSERT_EQ(historyOf<FrameFpsUploadData>().size(), 1u);
  EXPECT_EQ(historyOf<FrameFpsUploadData>()[0]->fps, 15.0);
  EXPECT_FALSE(historyOf<FrameFpsUploadData>()[0]->isScroll);

  clock.advance(600ms);
  PerformanceDataCenter::instance().push(
      batch({{0, 10000, 0, 10000}}, snapshot({{"1", 0}}), snapshot({{"1", 8}})));
  clock.advance(400ms);
  PerformanceDataCenter::instance().push(
      batch({{0, 50000, 0, 0}}, snapshot({{"1", 8}}), snapshot({{"1", 8}})));
  EXPECT_EQ(historyOf<FrameFpsUploadData>().size(), 1u);
  // 600 + 400 ms made exactly one second, which was not enough; this extra millisecond lets the
  // next batch close the window.
  clock.advance(1ms);
  PerformanceDataCenter::instance().push(batch({{0, 10000, 0, 10000}}, std::nullopt, std::nullopt));
  ASSERT_EQ(historyOf<FrameFpsUploadData>().size(), 2u);
  // [10000, 50000, 10000]: 60 × 3 / (3 + 3).
  EXPECT_EQ(historyOf<FrameFpsUploadData>()[1]->fps, 30.0);
  // One batch with a moved view is enough: only the batch at 600 ms went from 0 to 8, and the two
  // after it did not move.
  EXPECT_TRUE(historyOf<FrameFpsUploadData>()[1]->isScroll);
}

TEST_F(FrameProcessorsTest, FrameSamplesMarkWindowsAndPagesLeft) {
  auto fps = makeProcessor<FpsProcessor>();
  auto fpsNew = makeProcessor<FrameFpsNewProcessor>();
  auto pages = makeProcessor<FrameDataProcessor>();
  auto& center = PerformanceDataCenter::instance();

  for (int i = 0; i < 3; ++i) {
    // The record is left at its defaults, because this part of the test depends only on when
    // samples arrive.
    center.push(std::make_shared<FrameData>());
    clock.advance(600ms);
  }
  // Samples at 0, 600 and 1200 ms: the third closes the first window.
  EXPECT_EQ(historyOf<FpsUploadData>().size(), 1u);
  center.push(std::make_shared<FrameTimingDataNew>());
  EXPECT_EQ(historyOf<FrameFpsNewUploadData>().size(), 1u);

  // Without a current page, frames are not placed.
  center.push(std::make_shared<RawFrameData>());
  auto home = std::make_shared<PageInfoData>();
  auto video = std::make_shared<PageInfoData>();
  stack->top = home;
  center.push(std::make_shared<RawFrameData>());
  center.push(std::make_shared<RawFrameData>());
  // Frames on the same page are gathered without a report. The bucket is closed by the first frame
  // that finds another page on top.
  EXPECT_TRUE(historyOf<FrameBucketUploadData>().empty());
  stack->top = video;
  center.push(std::make_shared<RawFrameData>());
  ASSERT_EQ(historyOf<FrameBucketUploadData>().size(), 1u);
  // The report names the page that was left, not the one now on top.
  EXPECT_EQ(historyOf<FrameBucketUploadData>()[0]->pageInfo, home);
}

// An episode starts with a jank frame; 33333 does not count as one, 40000 does. It ends with a
// frame shorter than the budget, once more than one frame and more than 100000 µs are gathered.
// The closing frame is left out of the rate. In "still gathering" the last frame finds 40000 + 6 ×
// 10000 = 100000, which is not yet enough. In "one jank frame" there is one short frame more, so
// eight frames with two dropped give 60 × 8 / 10 = 48.
TEST_F(FrameProcessorsTest, JankEpisodesRunFromALongFrameUntilDrawingIsSmoothAgain) {
  const struct {
    const char* name;
    std::vector<std::int64_t> frames;
    std::vector<std::int64_t> janks;
    std::vector<double> episodes;
  } cases[] = {
      // 40000 + 7 × 10000 = 110000 gathered; the next short frame closes it.
      {"one jank frame",
       {40000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000},
       {40000},
       {48.0}},
      {"still gathering", {40000, 10000, 10000, 10000, 10000, 10000, 10000, 10000}, {40000}, {}},
      // The first short frame finds one frame gathered; the second closes
      // [120000, 10000]: 60 × 2 / (2 + 7).
      {"one long frame", {120000, 10000, 10000}, {120000}, {120.0 / 9}},
      {"between budget and jank", {20000, 30000, 33333, 10000}, {}, {}},
      // A frame of exactly the budget is gathered, not closing.
      {"budget frame", {120000, 10000, 16666, 16666, 10000}, {120000}, {60.0 * 4 / (4 + 7)}},
      {"jank inside", {40000, 50000, 40000, 10000}, {40000, 50000, 40000}, {60.0 * 3 / (3 + 7)}},
  };
  for (const auto& c : cases) {
    // Each row gets a new centre and a new processor; otherwise old history or an episode still
    // being gathered would leak into the next row.
    PerformanceDataCenter::resetInstance();
    JankProcessor processor;
    PerformanceDataCenter::instance().registerProcessor(processor, processor.subscribedDataList());
    for (const std::int64_t duration : c.frames) {
      auto frame = std::make_shared<FrameData>();
      frame->duration = duration;
      PerformanceDataCenter::instance().push(frame);
    }
    std::vector<std::int64_t> janks;
    for (const auto& jank : historyOf<JankData>()) janks.push_back(jank->duration);
    EXPECT_EQ(janks, c.janks) << c.name;
    std::vector<double> episodes;
    for (const auto& episode : historyOf<JankUploadData>()) episodes.push_back(episode->fps);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // the first.
    ASSERT_EQ(episodes.size(), c.episodes.size()) << c.name;
    for (std::size_t i = 0; i < episodes.size(); ++i) {
      EXPECT_NEAR(episodes[i], c.episodes[i], 1e-9) << c.name;
    }
  }
}

// The third frame closes the episode and is not part of it, so the end offsets come from the
// second frame. A first frame without a snapshot leaves the start absent instead of borrowing the
// next one.
TEST_F(FrameProcessorsTest, AnEpisodeCarriesTheSnapshotsOfItsFirstAndLastFrames) {
  auto processor = makeProcessor<JankProcessor>();
  const Snapshot snapshots[] = {std::nullopt, snapshot({{"4", 1}}), snapshot({{"4", 9}}),
                                snapshot({{"4", 12}})};
  const std::int64_t durations[] = {120000, 10000, 10000, 10000};
  for (int i = 0; i < 4; ++i) {
    auto frame = std::make_shared<FrameData>();
    frame->duration = durations[i];
    assignSnapshot(frame->scrollOffsets, snapshots[i]);
    PerformanceDataCenter::instance().push(frame);
  }
  ASSERT_EQ(historyOf<JankUploadData>().size(), 1u);
  const auto& episode = *historyOf<JankUploadData>()[0];
  EXPECT_EQ(episode.startOffsets, std::nullopt);
  EXPECT_EQ(episode.endOffsets, snapshot({{"4", 1}}));
}

// Each frame is compared with the one directly before it. A frame without a snapshot breaks the
// chain, so the first frame after it has nothing to be compared with and does not count.
TEST_F(FrameProcessorsTest, AFrameInWhichAWatchedViewMovedIsAScrollingFrame) {
  auto processor = makeProcessor<ScrollProcessor>();
  const struct {
    Snapshot offsets;
    std::int64_t duration;
    bool scrolls;
  } frames[] = {
      {snapshot({{"1", 0}, {"2", 0}}), 10000, false},  // nothing before it
      {snapshot({{"1", 0}, {"2", 1}}), 12000, true},
      {snapshot({{"1", 0}, {"2", 1}}), 13000, false},
      {snapshot({{"1", 5}}), 14000, false},  // another count
      {std::nullopt, 15000, false},
      {snapshot({{"1", 6}}), 16000, false},  // after none
      {snapshot({{"1", 7}}), 17000, true},
  };
  std::vector<std::int64_t> expected;
  for (const auto& f : frames) {
    auto frame = std::make_shared<FrameData>();
    frame->duration = f.duration;
    assignSnapshot(frame->scrollOffsets, f.offsets);
    PerformanceDataCenter::instance().push(frame);
    // The durations all differ, so they serve to identify the frames in the result.
    if (f.scrolls) expected.push_back(f.duration);
  }
  std::vector<std::int64_t> seen;
  for (const auto& scroll : historyOf<ScrollData>()) seen.push_back(scroll->duration);
  EXPECT_EQ(seen, expected);
}

TEST_F(FrameProcessorsTest, LeavingAPageReportsItsScrollAndJankTimeInMilliseconds) {
  auto processor = makeProcessor<PageScrollDataProcessor>();
  // The processor sums up records from the data centre but reports on events, so it has to be
  // known to both centres.
  PerformanceEventCenter::instance().subscribe(*processor, processor->subscribedEventList());
  auto& center = PerformanceDataCenter::instance();
  const auto add = [&](std::int64_t scroll, std::int64_t jank) {
    auto scrolled = std::make_shared<ScrollData>();
    scrolled->duration = scroll;
    center.push(scrolled);
    auto janked = std::make_shared<JankData>();
    janked->duration = jank;
    center.push(janked);
  };
  auto page = std::make_shared<PageInfoData>();
  // The page the stack takes off is the page the pop left.
  stack->popResult = page;

  add(2500, 0);
  dispatch(RouterEvent{RouterEventType::pop, page});
  ASSERT_EQ(historyOf<ScrollUploadData>().size(), 1u);
  // Sums are kept in microseconds and cut to whole milliseconds only in the report: 2500 becomes
  // 2.
  EXPECT_EQ(historyOf<ScrollUploadData>()[0]->scrollTime, 2);
  EXPECT_EQ(historyOf<ScrollUploadData>()[0]->jankTime, 0);
  EXPECT_EQ(historyOf<ScrollUploadData>()[0]->pageInfo, page);

  add(999, 0);
  dispatch(RouterEvent{RouterEventType::pop, page});
  ASSERT_EQ(historyOf<ScrollUploadData>().size(), 2u);
  // 999 µs is cut to 0 but still reported, since the sum itself is not zero. It also shows that
  // the earlier 2500 was cleared; otherwise this would read 3.
  EXPECT_EQ(historyOf<ScrollUploadData>()[1]->scrollTime, 0);
  EXPECT_EQ(historyOf<ScrollUploadData>()[1]->jankTime, 0);
  // Nothing was added since the last report, so leaving the page again creates no record.
  dispatch(RouterEvent{RouterEventType::pop, page});
  EXPECT_EQ(historyOf<ScrollUploadData>().size(), 2u);

  // A push leaves the page below the pushed one.
  auto home = std::make_shared<PageInfoData>();
  // After a push the page that was left is the one now under the top. The report must name it and
  // not the page carried by the event.
  stack->under = home;
  add(0, 35000);
  dispatch(RouterEvent{RouterEventType::push, std::make_shared<PageInfoData>()});
  ASSERT_EQ(historyOf<ScrollUploadData>().size(), 3u);
  EXPECT_EQ(historyOf<ScrollUploadData>()[2]->jankTime, 35);
  EXPECT_EQ(historyOf<ScrollUploadData>()[2]->pageInfo, home);

  // An AppStatusEvent heard directly changes nothing; its AfterEvent reports
  // the current page.
  add(4000, 40000);
  processor->onReceivedEvent(AppStatusEvent{AppStatusEventType::disappear});
  EXPECT_EQ(historyOf<ScrollUploadData>().size(), 3u);
  dispatch(AppStatusEvent{AppStatusEventType::appear});
  EXPECT_EQ(historyOf<ScrollUploadData>().size(), 3u);
  // Neither the direct call nor the appear event used up the sums, so this one report still
  // carries the whole 4000 and 40000 µs, as 4 and 40 ms.
  stack->top = page;
  dispatch(AppStatusEvent{AppStatusEventType::disappear});
  ASSERT_EQ(historyOf<ScrollUploadData>().size(), 4u);
  EXPECT_EQ(historyOf<ScrollUploadData>()[3]->scrollTime, 4);
  EXPECT_EQ(historyOf<ScrollUploadData>()[3]->jankTime, 40);
  EXPECT_EQ(historyOf<ScrollUploadData>()[3]->pageInfo, page);
}

}  // namespace
}  // namespace perfwatch_test
