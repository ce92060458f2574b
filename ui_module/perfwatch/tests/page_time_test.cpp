/*
 * Checks how long a page takes to its first paint, its first content and its readiness for input.
 * Router, render and app status events go through a monitor to the recorders, which store start
 * and end times in the data centre; the processors then subtract the start from the end of the
 * same page and store the difference as a named point. The tests read both kinds of record back
 * from the history. Time comes from a manual clock, so expected values are exact sums of the
 * advances. A page has to be pushed before the frames meant for it, and native replies arrive only
 * once the event loop has run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <optional>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/processor/page_time_processors.h"
#include "perfwatch/src/recorder/page_time_recorder.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "support/fake_render_tree.h"
#include "support/monitor_fixture.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/ui/binding.h"

namespace perfwatch_test {
namespace {

using namespace std::chrono_literals;
using Role = RenderNode::Role;

// Wall time in milliseconds at which the manual clock starts. An expected time is this plus the
// advances made so far.
constexpr std::int64_t kPageTimeStart = 1'700'000'000'000;
// Length in milliseconds of the quiet period the recorders wait for: 999 ms without a frame give
// no interaction time yet, 1000 ms do.
constexpr std::int64_t kWindow = 1000;

std::int64_t millis(DateTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Node image(double width, double height) {
  auto node = withRole(leaf(width, height), Role::image);
  node->loaded = true;
  return node;
}

// Covered beyond the interaction thresholds.
Node fullRoot() {
  return withRole(box(100, 100, {image(100, 100)}), Role::rootView);
}
// Content, but covering a tenth of each axis.
Node lowRoot() {
  return withRole(box(100, 100, {image(10, 10)}), Role::rootView);
}
Node emptyRoot() {
  return withRole(box(100, 100, {box(50, 50, {})}), Role::rootView);
}

// The six page-time recorders and four processors over the real page stack,
// with the native side of "perfwatch" answering what the test sets.
class PageTimeTest : public MonitorTest {
 protected:
  // The recorders and processors are members, so they already exist when this body runs. The
  // default answer "-1" yields no native start, which leaves the push as the start of a page
  // unless a test sets another answer.
  PageTimeTest() {
    PageInfoCenter::resetInstance();
    PageStack::setInstance(nullptr);
    answerStartTime("-1");
  }
  ~PageTimeTest() override {
    // Replies still on their way end their calls before the hub goes.
    drain();
    PageInfoCenter::resetInstance();
  }

  // Every "getStartTime" answers `text`; none: the plugin is missing.
  void answerStartTime(std::optional<std::string> text) {
    m_native = std::make_unique<tulo::MethodChannel>(m_hub.nativeSide(), "perfwatch");
    if (!text) return;
    // The handler keeps its own copy of the text, because it is called from the event loop after
    // this function has returned.
    m_native->setMethodCallHandler(
        [text](const tulo::MethodCall&, std::unique_ptr<tulo::MethodResult> result) {
          result->success(tulo::EncodableValue(*text));
        });
  }
  // Lets channel replies arrive.
  void drain() {
    // A reply may need several passes through the event loop. The fixed number of rounds also ends
    // when no reply comes, as with a missing plugin.
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents();
  }

  std::shared_ptr<PageInfoData> push(const std::string& name) {
    auto page = std::make_shared<PageInfoData>();
    page->name = name;
    monitor.pushEvent(RouterEvent{RouterEventType::push, page});
    return page;
  }
  void pop(std::shared_ptr<PageInfoData> page = nullptr) {
    monitor.pushEvent(RouterEvent{RouterEventType::pop, std::move(page)});
  }
  void beginFrame() { monitor.pushEvent(RenderEvent{RenderEventType::beginFrame, nullptr}); }
  void endFrame(std::shared_ptr<const RenderNode> root) {
    monitor.pushEvent(RenderEvent{RenderEventType::endFrame, std::move(root)});
  }

  template <class T>
  std::vector<std::shared_ptr<T>> records() {
    return historyOf<T>();
  }
  // "<name>=<value>" of every timing point.
  std::vector<std::string> points() {
    std::vector<std::string> found;
    for (const auto& point : records<PageTimePointUploadData>()) {
      found.push_back(point->name + "=" + std::to_string(point->value));
    }
    return found;
  }
  std::vector<std::int64_t> interactionTimes() {
    std::vector<std::int64_t> found;
    for (const auto& record : records<InteractionTimeData>())
      found.push_back(millis(*record->time));
    return found;
  }

  Performance monitor;
  // The hub is declared before the binding, the native channel and the recorders, so it is
  // destroyed after them and outlasts whatever still refers to it.
  tulo::MessageHub m_hub;
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  std::unique_ptr<tulo::MethodChannel> m_native;
  PageTimeRecorder recorders{kWindow};
  PageTimeProcessor processors;
};

TEST_F(PageTimeTest, OnlyAPositiveNativeStartTimeIsRecorded) {
  auto& exceptions = observe("exception", {eventKind<ExceptionEvent>()});
  const struct {
    std::optional<std::string> answer;
    std::optional<std::int64_t> recorded;
  } cases[] = {{"-1", {}},
               {"0", {}},
               {"-5", {}},
               {"x", {}},
               {"12x", {}},
               {std::nullopt, {}},
               {"1699999999000", 1'699'999'999'000}};
  // Each case starts with an empty data centre, so native starts of earlier cases are not counted
  // again. The text must be a number as a whole: "12x" is refused although it begins with digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(no plugin)"));
    PerformanceDataCenter::resetInstance();
    answerStartTime(c.answer);
    auto page = push("p");
    drain();
    std::vector<std::int64_t> native;
    // The push also leaves a start measured on the UI side, so the records are filtered by
    // isNative before comparing.
    for (const auto& start : records<StartTimeData>()) {
      if (start->isNative) {
        EXPECT_EQ(start->pageId, page->id);
        native.push_back(millis(start->startTime));
      }
    }
    EXPECT_EQ(native, c.recorded ? std::vector{*c.recorded} : std::vector<std::int64_t>{});
  }
  // Neither an unreadable answer nor a missing plugin may surface as an exception event.
  EXPECT_TRUE(exceptions.received.empty());
}

TEST_F(PageTimeTest, TheEarlierStartOfTheSamePageCountsWithTheNativeOnEqualTimes) {
  const auto start = [](std::optional<std::string> pageId, std::int64_t at, bool native) {
    auto record = std::make_shared<StartTimeData>(std::move(pageId));
    record->startTime = DateTime(std::chrono::milliseconds(at));
    record->isNative = native;
    PerformanceDataCenter::instance().push(record);
  };
  const struct {
    const char* name;
    std::optional<std::string> tuloPage;
    std::int64_t tulo;
    std::optional<std::string> nativePage;
    std::int64_t native;
    std::optional<std::string> paintPage;
    std::vector<std::string> expected;
  } cases[] = {
      {"native earlier", "1", 1000, "1", 900, "1", {"fp=600"}},
      {"equal", "1", 1000, "1", 1000, "1", {"fp=500"}},
      {"UI side strictly earlier", "1", 900, "1", 1000, "1", {"fp=600"}},
      {"native of another page", "1", 1000, "2", 100, "1", {"fp=500"}},
      {"paint of another page", "1", 1000, "1", 900, "3", {}},
      {"paint without page", "1", 1000, "1", 900, std::nullopt, {}},
  };
  // The paint is at 1500, so a start at 900 gives fp=600 and one at 1000 gives fp=500. A native
  // start at 100 for page "2" is ignored for page "1", where it would have given 1400.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PerformanceDataCenter::resetInstance();
    // Built after the reset, so that it observes the new data centre; the fixture's processors
    // were built before it. Both starts have to be pushed before the paint, which triggers the
    // calculation.
    PageTimeProcessor fresh;
    start(c.tuloPage, c.tulo, false);
    start(c.nativePage, c.native, true);
    auto paint = std::make_shared<FirstPaintTimeData>(c.paintPage);
    paint->time = DateTime(std::chrono::milliseconds(1500));
    PerformanceDataCenter::instance().push(paint);
    EXPECT_EQ(points(), c.expected);
    // The stamp holds the paint time itself and needs no matching start, so it is present even in
    // the cases that expect no point.
    const auto stamps = records<PageTimeStampPointUploadData>();
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0]->name, "fp");
    EXPECT_EQ(stamps[0]->stamp, 1500);
  }
}

TEST_F(PageTimeTest, FirstPaintEndsAtTheFirstDrawnFrameAndAnnouncesItsStartOncePerRun) {
  auto& renders = observe("render", {eventKind<PageRenderEvent>()});
  auto page = push("p");
  clock.advance(16ms);
  beginFrame();
  beginFrame();
  endFrame(nullptr);
  endFrame(nullptr);
  auto second = push("q");
  beginFrame();
  endFrame(nullptr);

  const auto paints = records<FirstPaintTimeData>();
  ASSERT_EQ(paints.size(), 2u);
  EXPECT_EQ(paints[0]->pageId, page->id);
  EXPECT_EQ(millis(paints[0]->time), kPageTimeStart + 16);
  EXPECT_EQ(paints[1]->pageId, second->id);
  EXPECT_EQ(renders.received.size(), 1u);
  // The first page is pushed at 0 and drawn at 16 ms. The clock then stands still, so the second
  // page starts and is drawn at the same instant and gets 0. The repeated begin and end events add
  // no second paint.
  EXPECT_EQ(points(), (std::vector<std::string>{"fp=16", "fp=0"}));
}

// The empty frame at 0 ms does not end the wait, the frame with an image at 40 ms does, and the
// next one with the same content adds no record.
TEST_F(PageTimeTest, FirstContentfulPaintWaitsForAFrameWithContent) {
  auto page = push("p");
  endFrame(emptyRoot());
  clock.advance(40ms);
  endFrame(lowRoot());
  endFrame(lowRoot());
  const auto paints = records<FirstContentfulPaintData>();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0]->pageId, page->id);
  EXPECT_EQ(millis(paints[0]->time), kPageTimeStart + 40);
}

TEST_F(PageTimeTest, FramesAfterAPopEndThePaintWaitsForTheLastRouterEventOrPush) {
  auto below = push("a");
  auto top = push("b");
  // The page below is removed: the last router event carries it, the last
  // push is still the top page.
  pop(below);
  // One frame ends both waits, but each names another page: first paint follows the removed page,
  // first contentful paint the page still on top.
  endFrame(lowRoot());
  ASSERT_EQ(records<FirstPaintTimeData>().size(), 1u);
  EXPECT_EQ(records<FirstPaintTimeData>()[0]->pageId, below->id);
  ASSERT_EQ(records<FirstContentfulPaintData>().size(), 1u);
  EXPECT_EQ(records<FirstContentfulPaintData>()[0]->pageId, top->id);
  // The pop ended the interaction measurement.
  clock.advance(5s);
  EXPECT_TRUE(records<InteractionTimeData>().empty());
}

TEST_F(PageTimeTest, TimeToInteractiveIsTheFirstCoveredFrameOrTheLastFrameBeforeQuiet) {
  // Covered: the frame's own end.
  auto covered = push("covered");
  clock.advance(30ms);
  endFrame(lowRoot());
  clock.advance(20ms);
  endFrame(fullRoot());
  // The frame at 30 ms has content but covers too little, so the covered one at 30 + 20 = 50 ms
  // counts.
  EXPECT_EQ(interactionTimes(), (std::vector<std::int64_t>{kPageTimeStart + 50}));
  EXPECT_EQ(records<InteractionTimeData>()[0]->pageId, covered->id);
  // One result per push.
  endFrame(fullRoot());
  clock.advance(2s);
  EXPECT_EQ(interactionTimes().size(), 1u);

  // Never covered, with content: the last frame before a full quiet window.
  const std::int64_t t = kPageTimeStart + 2050;
  // Starts at t, because 50 ms and then 2 s have passed. Frames follow at t + 10 and t + 510, and
  // the quiet period ends at t + 1510. The result is the time of the last frame, t + 510, not the
  // moment at which the wait ends.
  push("quiet");
  clock.advance(10ms);
  endFrame(lowRoot());
  clock.advance(500ms);
  endFrame(lowRoot());
  clock.advance(999ms);
  EXPECT_EQ(interactionTimes().size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(interactionTimes(), (std::vector<std::int64_t>{kPageTimeStart + 50, t + 510}));

  // Never covered and no content: none.
  push("blank");
  endFrame(emptyRoot());
  clock.advance(2s);
  EXPECT_EQ(interactionTimes().size(), 2u);

  // A disappear ends the measurement for good.
  push("hidden");
  endFrame(lowRoot());
  monitor.pushEvent(AppStatusEvent{AppStatusEventType::disappear});
  clock.advance(2s);
  // Even a fully covered frame gives no result here, since the disappear has already ended the
  // measurement.
  endFrame(fullRoot());
  EXPECT_EQ(interactionTimes().size(), 2u);

  std::vector<std::string> tti;
  for (const auto& point : points()) {
    // The same frames also produce paint points, so the interaction points are picked out by name.
    if (point.starts_with("tti")) tti.push_back(point);
  }
  EXPECT_EQ(tti, (std::vector<std::string>{"tti=50", "tti=510"}));
}

}  // namespace
}  // namespace perfwatch_test
