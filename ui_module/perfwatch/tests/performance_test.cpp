/*
 * Checks what Performance::init sets up and what remains once the monitor is gone. The event
 * centre keeps a trace of subscriptions and the data centre one of registrations; both are
 * compared with fixed lists, so the order counts as well as the content. A second init must leave
 * the traces and the configuration untouched. Observer counts taken before, during and after the
 * life of a monitor show that its destructor takes its observers off again.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/recorder/request_recorder.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "support/monitor_fixture.h"
#include "tulo/ui/http_overrides.h"

namespace perfwatch_test {
namespace {

using Log = std::vector<std::string>;

class PerformanceTest : public MonitorTest {};

// The subscriptions and registrations init makes, in order.
const Log kInitSubscriptions{
    "PageTimeUploader AfterEvent",
    "PageTimeUploader AppStatusEvent",
    "FpsRecorder RenderEvent",
    "FpsRecorder RouterEvent",
    "FpsRecorder UserInputEvent",
    "FrameFpsRecorder RenderEvent",
    "FrameFpsRecorder RouterEvent",
    "FrameFpsRecorder UserInputEvent",
    "FrameFpsNewRecorder RenderEvent",
    "FrameFpsNewRecorder RouterEvent",
    "FrameFpsNewRecorder UserInputEvent",
    "ExceptionRecorder ExceptionEvent",
    "ExceptionRecorder RouterEvent",
    "PageRecorder RouterEvent",
    "PageRecorder ContainerEvent",
    "PageRecorder ContainerLifeCycleEvent",
    "FirstContentfulPaintTimeRecorder RenderEvent",
    "FirstContentfulPaintTimeRecorder RouterEvent",
    "FirstPaintTimeRecorder RenderEvent",
    "FirstPaintTimeRecorder RouterEvent",
    "FirstPaintTimeRecorder AppStatusEvent",
    "FirstPaintTimeRecorder UserInputEvent",
    "FirstPaintTimeRecorder PageEvent",
    "TuloStartTimeRecorder RouterEvent",
    "InteractionTimeRecorder RenderEvent",
    "InteractionTimeRecorder RouterEvent",
    "InteractionTimeRecorder AppStatusEvent",
    "InteractionTimeRecorder UserInputEvent",
    "InteractionTimeRecorder PageEvent",
    "NativeStartTimeRecorder RouterEvent",
    "CustomEndTimeRecorder RouterEvent",
    "CustomEndTimeRecorder CustomEndTimeEvent",
    "BlankRecorder RenderEvent",
    "BlankRecorder RouterEvent",
    "BlankRecorder AppStatusEvent",
    "CustomRecorder CustomEvent",
    "DataController RouterEvent",
    "PageScrollDataProcessor AfterEvent",
    "PageScrollDataProcessor AppStatusEvent",
};
// Each entry is an observer and the kind of record it registers for. An observer added to init
// needs its line at the matching position, because the comparison covers the order.
const Log kInitRegistrations{
    "PageTimeUploader PageTimePointUploadData",
    "FpsProcessor FrameData",
    "FirstContentfulPaintTimeProcessor StartTimeData",
    "FirstContentfulPaintTimeProcessor FirstContentfulPaintData",
    "FirstPaintTimeProcessor StartTimeData",
    "FirstPaintTimeProcessor FirstPaintTimeData",
    "InteractionTimeProcessor StartTimeData",
    "InteractionTimeProcessor InteractionTimeData",
    "CustomEndTimeProcessor StartTimeData",
    "CustomEndTimeProcessor CustomEndTimeData",
    "FrameFpsProcessor FrameTimingData",
    "FrameFpsNewProcessor FrameTimingDataNew",
    "JankProcessor FrameData",
    "ScrollProcessor FrameData",
    "FrameDataProcessor RawFrameData",
    "PageScrollDataProcessor ScrollData",
    "PageScrollDataProcessor JankData",
};

TEST_F(PerformanceTest, InitCreatesItsObserversInOrderOnce) {
  Performance monitor;
  monitor.init(PerformanceConfig{std::nullopt, 1000});
  EXPECT_EQ(PerformanceEventCenter::instance().subscriptionTrace(), kInitSubscriptions);
  EXPECT_EQ(PerformanceDataCenter::instance().registrationTrace(), kInitRegistrations);
  // The request recorder subscribes to nothing; it installs the HTTP override.
  EXPECT_NE(dynamic_cast<MyHttpOverrides*>(tulo::ui::HttpOverrides::current().get()), nullptr);

  ::testing::internal::CaptureStderr();
  // Uses values that differ from the first call, so that a configuration taken over by mistake
  // would show in the last check. The capture has to begin before this call to catch its message.
  monitor.init(PerformanceConfig{false, 500});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "perfwatch: init called again; ignored\n");
  EXPECT_EQ(PerformanceEventCenter::instance().subscriptionTrace(), kInitSubscriptions);
  EXPECT_EQ(PerformanceDataCenter::instance().registrationTrace(), kInitRegistrations);
  EXPECT_EQ(monitor.config(), (PerformanceConfig{std::nullopt, 1000}));
}

// The centres outlive a monitor: one that goes away takes off every observer
// it made, so nothing it made is called afterwards.
TEST_F(PerformanceTest, AMonitorThatGoesAwayLeavesNoObserverInTheCentres) {
  // The data centre is asked for one kind at a time, so the kinds to compare are listed here. A
  // kind that is not in this list is not checked.
  const std::vector<DataKind> dataKinds = {dataKind<FrameData>(),
                                           dataKind<RawFrameData>(),
                                           dataKind<StartTimeData>(),
                                           dataKind<FirstPaintTimeData>(),
                                           dataKind<FrameTimingData>(),
                                           dataKind<FrameTimingDataNew>(),
                                           dataKind<ScrollData>(),
                                           dataKind<JankData>(),
                                           dataKind<PageTimePointUploadData>()};
  // Returns the counts of the event kinds first and then those of the listed data kinds. The order
  // is fixed, so two results can be compared position by position.
  const auto counts = [&] {
    std::vector<std::size_t> seen;
    for (EventKind kind = 0; kind < kEventKindCount; ++kind)
      seen.push_back(PerformanceEventCenter::instance().observerCount(kind));
    for (const DataKind& kind : dataKinds)
      seen.push_back(PerformanceDataCenter::instance().observerCount(kind));
    return seen;
  };
  // Taken as a baseline instead of assuming zero, since the fixture may have observers of its own.
  const std::vector<std::size_t> none = counts();
  {
    // The inner block sets the monitor's lifetime: its destructor runs at the closing brace,
    // before the counts are taken again.
    Performance monitor;
    monitor.init(PerformanceConfig{std::nullopt, 1000});
    const std::vector<std::size_t> registered = counts();
    for (const DataKind& kind : dataKinds)
      EXPECT_GT(PerformanceDataCenter::instance().observerCount(kind), 0u) << kind.name();
    // Without this check the test would also pass if init registered nothing. The std::size_t
    // start value keeps the sum in the type of the counts.
    EXPECT_GT(std::accumulate(registered.begin(), registered.end(), std::size_t{0}),
              std::accumulate(none.begin(), none.end(), std::size_t{0}));
  }
  // Compares kind by kind, so an observer left under one kind cannot be balanced by one missing
  // under another.
  EXPECT_EQ(counts(), none);
  // Records and events after it reach nobody.
  PerformanceDataCenter::instance().push(std::make_shared<FrameData>());
  // Both centres are used once more after the monitor's end. An observer left behind would now be
  // called on a destroyed object.
  PerformanceEventCenter::instance().dispatchEvent(
      RouterEvent{RouterEventType::push, std::make_shared<PageInfoData>()});
}

// A second has 1,000,000 microseconds, and divided by 60 that is 16666.67, cut to 16666. The value
// is the same before init and after an init with the default configuration.
TEST_F(PerformanceTest, TheFrameBudgetFollowsTheSixtyHertzRefreshRate) {
  Performance monitor;
  EXPECT_EQ(monitor.frameBudgetMicros(), 16666);
  monitor.init(PerformanceConfig{});
  EXPECT_EQ(monitor.refreshRate(), 60.0);
  EXPECT_EQ(monitor.frameBudgetMicros(), 16666);
}

}  // namespace
}  // namespace perfwatch_test
