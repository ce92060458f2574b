/*
 * Builds the monitor and feeds it. init walks a fixed table of steps, each a small maker function
 * that creates one part and hands it to the monitor's owned list, while a coroutine reads the
 * refresh rate on the side. After that pushEvent passes events to the event centre, where the
 * parts that subscribed receive them. The current monitor sits in a single slot that instance
 * fills on demand and setInstance overwrites. The event and data centres are singletons of their
 * own, so replacing the monitor does not replace them.
 */
#include "perfwatch/performance.h"

#include <cstdio>
#include <exception>

#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch/src/data/data_controller.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/event/performance_event_center.h"
#include "perfwatch/src/processor/fps_processors.h"
#include "perfwatch/src/processor/page_time_processors.h"
#include "perfwatch/src/recorder/exception_recorder.h"
#include "perfwatch/src/recorder/fps_recorders.h"
#include "perfwatch/src/recorder/page_time_recorder.h"
#include "perfwatch/src/recorder/request_recorder.h"
#include "perfwatch/src/recorder/simple_recorders.h"
#include "perfwatch/src/uploader/page_time_uploader.h"
#include "perfwatch/src/utils/page_info_center.h"
#include "tulo/error_zone.h"

namespace perfwatch {
namespace {

// Returned by reference so that setInstance can overwrite the pointer; the function-local static
// is built on first use, whatever the order in which other globals are initialised.
std::shared_ptr<Performance>& slot() {
  static std::shared_ptr<Performance> current;
  return current;
}

using Owned = std::vector<std::shared_ptr<void>>;

// Takes over parts of unrelated types in one list. The shared pointer is made as T before it
// becomes void, so its control block remembers how to delete a T.
template <class T>
void keep(Owned& owned, std::unique_ptr<T> part) {
  owned.push_back(std::shared_ptr<T>(std::move(part)));
}

void touchPageInfoCenter(Owned&, const PerformanceConfig&) {
  PageInfoCenter::instance();
}
// Subscribes by reference before ownership moves to the list. Moving the unique pointer leaves the
// uploader at its address, so the reference held by the event centre stays good.
void createPageTimeUploader(Owned& owned, const PerformanceConfig&) {
  std::unique_ptr<PageTimeUploader> uploader = makeUploader<PageTimeUploader>();
  PerformanceEventCenter::instance().subscribe(*uploader, uploader->subscribedEventList());
  keep(owned, std::move(uploader));
}
template <class Recorder>
void createRecorder(Owned& owned, const PerformanceConfig&) {
  keep(owned, makeRecorder<Recorder>());
}
// The uploader step has already called instance() by now, so this step gets the same centre again.
void touchEventCenter(Owned&, const PerformanceConfig&) {
  PerformanceEventCenter::instance();
}
void touchDataCenter(Owned&, const PerformanceConfig&) {
  PerformanceDataCenter::instance();
}
// The one maker that reads the configuration: the quiet window goes into the recorder's
// constructor, so a later change of the configuration would not reach it.
void createPageTimeRecorder(Owned& owned, const PerformanceConfig& config) {
  keep(owned, std::make_unique<PageTimeRecorder>(config.interactionWindow));
}
void createDataController(Owned& owned, const PerformanceConfig&) {
  keep(owned, makeRecorder<DataController>());
}
void createPageTimeProcessor(Owned& owned, const PerformanceConfig&) {
  keep(owned, std::make_unique<PageTimeProcessor>());
}
template <class Processor>
void createProcessor(Owned& owned, const PerformanceConfig&) {
  keep(owned, makeProcessor<Processor>());
}
// Registered for its records first, then subscribed to the page exits.
void createPageScrollDataProcessor(Owned& owned, const PerformanceConfig&) {
  std::unique_ptr<PageScrollDataProcessor> processor = makeProcessor<PageScrollDataProcessor>();
  PerformanceEventCenter::instance().subscribe(*processor, processor->subscribedEventList());
  keep(owned, std::move(processor));
}

// One step of init: what it creates; a step without a maker creates nothing
// yet. Recorders subscribe and processors register as they are created, so
// this order is also the order in which observers are called.
struct InitStep {
  const char* name;
  void (*make)(Owned& owned, const PerformanceConfig& config);
};

// The recorders, in the order they subscribe.
constexpr InitStep kRecorderSteps[] = {
    {"FpsRecorder", createRecorder<FpsRecorder>},
    {"FrameFpsRecorder", createRecorder<FrameFpsRecorder>},
    {"FrameFpsNewRecorder", createRecorder<FrameFpsNewRecorder>},
    {"ExceptionRecorder", createRecorder<ExceptionRecorder>},
    {"PageRecorder", createRecorder<PageRecorder>},
    {"RequestRecorder", createRecorder<RequestRecorder>},
    // Creates FirstContentfulPaintTimeRecorder, FirstPaintTimeRecorder,
    // TuloStartTimeRecorder, InteractionTimeRecorder, NativeStartTimeRecorder
    // and CustomEndTimeRecorder, in this order.
    {"PageTimeRecorder", createPageTimeRecorder},
    {"BlankRecorder", createRecorder<BlankRecorder>},
    {"CustomRecorder", createRecorder<CustomRecorder>},
};

// Creates the recorders; each subscribes to the event centre as it is made.
void initRecorders(Owned& owned, const PerformanceConfig& config) {
  for (const InitStep& step : kRecorderSteps) {
    if (step.make) step.make(owned, config);
  }
}

// DataController comes after the recorders, so on a route event they run before it clears the page
// history. PageScrollDataProcessor subscribes after it and finds that history already empty.
// Moving a line here changes what the observers see.
constexpr InitStep kInitSteps[] = {
    {"PageInfoCenter", touchPageInfoCenter},
    {"PageTimeUploader", createPageTimeUploader},
    {"PerformanceEventCenter", touchEventCenter},
    {"PerformanceDataCenter", touchDataCenter},
    {"initRecorders", initRecorders},
    {"DataController", createDataController},
    // The processors.
    {"FpsProcessor", createProcessor<FpsProcessor>},
    // Creates the first contentful paint, first paint, interaction and custom
    // end processors, in this order.
    {"PageTimeProcessor", createPageTimeProcessor},
    {"FrameFpsProcessor", createProcessor<FrameFpsProcessor>},
    {"FrameFpsNewProcessor", createProcessor<FrameFpsNewProcessor>},
    {"JankProcessor", createProcessor<JankProcessor>},
    {"ScrollProcessor", createProcessor<ScrollProcessor>},
    {"FrameDataProcessor", createProcessor<FrameDataProcessor>},
    {"PageScrollDataProcessor", createPageScrollDataProcessor},
};

}  // namespace

Performance::Performance(std::unique_ptr<PerfwatchPlatform> platform)
    : m_channel(platform ? std::move(platform) : std::make_unique<MethodChannelPerfwatch>()) {}

// m_owned is declared last and therefore destroyed first, while the channel and the configuration
// still exist.
Performance::~Performance() = default;

void Performance::init(const PerformanceConfig& config) {
  if (m_initialised) {
    std::fprintf(stderr, "perfwatch: init called again; ignored\n");
    return;
  }
  // Set before any step runs, so a call to init from within a step is turned away, and a step that
  // throws is not followed by a second attempt.
  m_initialised = true;
  m_config = config;
  // The steps below do not wait for the answer. Until it arrives, refreshRate is 0 and the frame
  // budget keeps its preset of 16666.
  tulo::spawn(initParams());
  for (const InitStep& step : kInitSteps) {
    if (step.make) step.make(m_owned, config);
  }
}

QCoro::Task<> Performance::initParams() {
  const double rate = co_await m_channel->getRefreshRate();
  m_refreshRate = rate;
  // Milliseconds per frame, then microseconds, with the fraction cut off: 60 gives 16.666… ms and
  // 16666, 120 gives 8333.
  m_frameBudgetMicros = static_cast<std::int64_t>(1000.0 / rate * 1000.0);
}

void Performance::pushEvent(const PerformanceEvent& event) {
  // Only an explicit false stops the event. An absent value compares unequal to false, and before
  // init there is no configuration at all, so both cases dispatch.
  if (m_config && m_config->enabled == false) return;
  try {
    PerformanceEventCenter::instance().dispatchEvent(event);
  } catch (...) {
    // The centre's guard catches everything but a failure to build its report.
    std::fprintf(stderr, "perfwatch: event dropped: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
  }
}

Performance& Performance::instance() {
  auto& current = slot();
  // A monitor made here has not been through init: it dispatches events but owns no observers yet.
  if (!current) current = std::make_shared<Performance>();
  return *current;
}

void Performance::setInstance(std::shared_ptr<Performance> performance) {
  // The previous monitor is released here and, unless someone else shares it, destroyed together
  // with the observers it owns. After nullptr the slot stays empty until the next call of
  // instance.
  slot() = std::move(performance);
}

}  // namespace perfwatch
