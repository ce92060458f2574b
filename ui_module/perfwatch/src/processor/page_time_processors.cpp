/*
 * Turns page-time records into upload points: a stamp for the time itself and, if a matching start
 * is known, the interval since that start. Each processor keeps its own start times, fed by the
 * StartTimeData it subscribes to. A start must arrive before the record it belongs to, as points
 * are not computed again later.
 */
#include "perfwatch/src/processor/page_time_processors.h"

#include <chrono>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"

namespace perfwatch {
namespace {

std::int64_t millisOf(DateTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// These overloads let the template read the time of each record type in the same way; an empty
// result means no point is made.
std::optional<DateTime> timeOf(const FirstPaintTimeData& record) {
  return record.time;
}
std::optional<DateTime> timeOf(const FirstContentfulPaintData& record) {
  return record.time;
}
std::optional<DateTime> timeOf(const InteractionTimeData& record) {
  return record.time;
}

// A missing id on either side is no match, so a start and a record that both lack an id are not
// paired.
bool counts(const std::optional<StartTimeData>& start, const std::optional<std::string>& pageId) {
  return start && start->pageId && pageId && *start->pageId == *pageId;
}

}  // namespace

// One slot per side: a new start replaces the previous one even when it belongs to another page.
void PageStartTimes::keep(const StartTimeData& start) {
  (start.isNative ? m_native : m_tulo) = start;
}

std::optional<DateTime> PageStartTimes::startOf(const std::optional<std::string>& pageId) const {
  const bool tulo = counts(m_tulo, pageId);
  const bool native = counts(m_native, pageId);
  if (tulo && native) {
    // With a UI-side start of 1200 and a native one of 1000, the interval runs from 1000.
    return m_tulo->startTime < m_native->startTime ? m_tulo->startTime : m_native->startTime;
  }
  if (tulo) return m_tulo->startTime;
  if (native) return m_native->startTime;
  return std::nullopt;
}

template <class Record>
void PageTimePointProcessor<Record>::process(const std::shared_ptr<BaseData>& record) {
  if (const auto* start = dynamic_cast<const StartTimeData*>(record.get())) {
    m_starts.keep(*start);
    return;
  }
  const auto* own = dynamic_cast<const Record*>(record.get());
  if (!own) return;
  const std::optional<DateTime> start = m_starts.startOf(own->pageId);
  const std::optional<DateTime> time = timeOf(*own);
  if (!time) return;
  auto stamp = std::make_shared<PageTimeStampPointUploadData>();
  stamp->name = m_name;
  stamp->stamp = millisOf(*time);
  PerformanceDataCenter::instance().push(std::move(stamp));
  // The stamp is already pushed here; only the interval depends on a start.
  if (!start) return;
  auto point = std::make_shared<PageTimePointUploadData>();
  point->name = m_name;
  // Both times are cut to whole milliseconds before subtracting: 1700 and 1200 give 500.
  point->value = millisOf(*time) - millisOf(*start);
  PerformanceDataCenter::instance().push(std::move(point));
}

// The template's process is defined in this file, so other files can link only the instantiations
// listed here. A further record type needs a line here and a timeOf overload.
template class PageTimePointProcessor<FirstPaintTimeData>;
template class PageTimePointProcessor<FirstContentfulPaintData>;
template class PageTimePointProcessor<InteractionTimeData>;

void CustomEndTimeProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (const auto* start = dynamic_cast<const StartTimeData*>(record.get())) m_starts.keep(*start);
}

// Members are built in the order the class declares them, not the order of this list, so moving a
// declaration changes the registration order.
PageTimeProcessor::PageTimeProcessor()
    : firstContentfulPaint(makeProcessor<FirstContentfulPaintTimeProcessor>()),
      firstPaint(makeProcessor<FirstPaintTimeProcessor>()),
      interaction(makeProcessor<InteractionTimeProcessor>()),
      customEnd(makeProcessor<CustomEndTimeProcessor>()) {}

}  // namespace perfwatch
