/*
 * Turns frame records into upload records by taking them from the data centre and pushing the
 * results back into it. Each process casts the record to the kind it handles and ignores the rest.
 * JankProcessor and ScrollProcessor both read FrameData; the JankData and ScrollData they push are
 * summed by PageScrollDataProcessor, which reports the sums when an event shows that a page was
 * left. Each processor gathers in its own members and empties them when it reports.
 */
#include "perfwatch/src/processor/fps_processors.h"

#include <algorithm>

#include "perfwatch/performance.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/page_stack.h"
#include "perfwatch/src/utils/scroll_offsets.h"

namespace perfwatch {
namespace {

void pushRecord(std::shared_ptr<BaseData> record) {
  PerformanceDataCenter::instance().push(std::move(record));
}

}  // namespace

void FpsProcessor::process(const std::shared_ptr<BaseData>& record) {
  auto frame = std::dynamic_pointer_cast<FrameData>(record);
  if (!frame) return;
  m_samples.push_back(std::move(frame));
  const std::int64_t now = wallNowMillis();
  // The first frame only opens the window. With it at 5000 ms, a frame at 6000 is still gathered
  // and one at 6001 closes the window.
  if (!m_lastSampleTime) {
    m_lastSampleTime = now;
    return;
  }
  if (now - *m_lastSampleTime <= kSampleWindowMillis) return;
  m_lastSampleTime = now;
  m_samples.clear();
  pushRecord(std::make_shared<FpsUploadData>());
}

void FrameFpsProcessor::process(const std::shared_ptr<BaseData>& record) {
  auto batch = std::dynamic_pointer_cast<FrameTimingData>(record);
  if (!batch) return;
  m_samples.push_back(std::move(batch));
  const std::int64_t now = wallNowMillis();
  // The last time starts at 0, so the first batch is already past the window and is reported at
  // once.
  if (now - m_lastSampleTime <= kSampleWindowMillis) return;
  m_lastSampleTime = now;
  bool scrolled = false;
  std::vector<std::int64_t> durations;
  for (const auto& sample : m_samples) {
    // One moving batch is enough to mark the whole window as scrolled.
    if (isScrollByOffset(sample->startOffsets, sample->endOffsets)) scrolled = true;
    for (const FrameTiming& timing : sample->timings) {
      // Build and raster are compared, not added: a 4000 µs build with a 9000 µs raster counts as
      // 9000.
      durations.push_back(std::max(timing.buildFinishMicros - timing.buildStartMicros,
                                   timing.rasterFinishMicros - timing.rasterStartMicros));
    }
  }
  m_samples.clear();
  auto upload = std::make_shared<FrameFpsUploadData>();
  upload->fps = calFps(durations);
  upload->isScroll = scrolled;
  pushRecord(std::move(upload));
}

void FrameFpsNewProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (!std::dynamic_pointer_cast<FrameTimingDataNew>(record)) return;
  pushRecord(std::make_shared<FrameFpsNewUploadData>());
}

void FrameDataProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (!std::dynamic_pointer_cast<RawFrameData>(record)) return;
  auto page = PageStack::instance().current();
  if (!page) return;
  // The first page seen is adopted without a report, since no page has been left yet. Pages are
  // compared by pointer, not by content.
  if (!m_currentPage) m_currentPage = page;
  if (page == m_currentPage) return;
  pushRecord(std::make_shared<FrameBucketUploadData>(m_currentPage));
  m_currentPage = std::move(page);
}

void JankProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (auto frame = std::dynamic_pointer_cast<FrameData>(record)) jankProcess(frame);
}

// An episode is closed before the current frame is gathered, so the short frame that ends it is
// not part of it. With a budget of 16667, frames of 50000 and 60000 accumulate 110000, and a
// following 8000 closes the episode with two durations. A single 120000 frame is not enough: the
// next 8000 is gathered as the second frame, and the short frame after that closes it.
void JankProcessor::jankProcess(const std::shared_ptr<FrameData>& frame) {
  const std::int64_t duration = frame->duration;
  if (duration > kJankFrameMicros) {
    m_inJank = true;
    auto jank = std::make_shared<JankData>();
    jank->duration = duration;
    pushRecord(std::move(jank));
  }
  const std::int64_t budget = Performance::instance().frameBudgetMicros();
  if (m_accumulated > kEpisodeMicros && duration < budget && m_frames.size() > 1) {
    m_accumulated = 0;
    m_inJank = false;
    std::vector<std::int64_t> durations;
    for (const auto& gathered : m_frames) {
      // Frames without a positive duration stay out of the rate, though their scroll offsets can
      // still mark the start or end.
      if (gathered->duration > 0) durations.push_back(gathered->duration);
    }
    auto episode = std::make_shared<JankUploadData>();
    episode->fps = calFps(durations).value_or(0.0);
    assignSnapshot(episode->startOffsets, m_frames.front()->scrollOffsets);
    assignSnapshot(episode->endOffsets, m_frames.back()->scrollOffsets);
    m_frames.clear();
    pushRecord(std::move(episode));
  }
  if (m_inJank) {
    m_accumulated += duration;
    m_frames.push_back(frame);
  }
}

void ScrollProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (const auto* frame = dynamic_cast<const FrameData*>(record.get())) scrollProcess(*frame);
}

void ScrollProcessor::scrollProcess(const FrameData& frame) {
  const auto& current = frame.scrollOffsets;
  bool moved = false;
  // Snapshots are compared only when both exist and hold the same number of views, so a view
  // appearing or going away is not taken for a scroll. A key found in one snapshot only is skipped
  // too.
  if (m_previous && current && m_previous->size() == current->size()) {
    for (const auto& [key, offset] : *current) {
      const auto before = m_previous->find(key);
      if (before != m_previous->end() && before->second - offset != 0) moved = true;
    }
  }
  // Done before the early return, so that the next frame is compared with this one even when
  // nothing moved.
  assignSnapshot(m_previous, current);
  if (!moved) return;
  auto scroll = std::make_shared<ScrollData>();
  scroll->duration = frame.duration;
  pushRecord(std::move(scroll));
}

void PageScrollDataProcessor::process(const std::shared_ptr<BaseData>& record) {
  if (const auto* scroll = dynamic_cast<const ScrollData*>(record.get())) {
    m_scrollTime += scroll->duration;
  } else if (const auto* jank = dynamic_cast<const JankData*>(record.get())) {
    m_jankTime += jank->duration;
  }
}

// Works from the AfterEvent because the page stack is up to date by then: after a push the page
// left lies below the new top, and a pop carries the removed page itself. The event pointed to may
// live only for the dispatch, so it is read here and not kept.
void PageScrollDataProcessor::onReceivedEvent(const PerformanceEvent& event) {
  const auto* after = std::get_if<AfterEvent>(&event);
  if (!after || !after->event) return;
  std::shared_ptr<PageInfoData> pageLeft;
  if (const auto* route = std::get_if<RouterEvent>(after->event)) {
    pageLeft =
        route->type == RouterEventType::push ? PageStack::instance().below() : route->pageInfo;
  } else if (const auto* status = std::get_if<AppStatusEvent>(after->event)) {
    if (status->type != AppStatusEventType::disappear) return;
    pageLeft = PageStack::instance().current();
  } else {
    return;
  }
  reportScrollInfo(pageLeft);
}

void PageScrollDataProcessor::reportScrollInfo(const std::shared_ptr<PageInfoData>& page) {
  m_scrollTime = std::max<std::int64_t>(0, m_scrollTime);
  m_jankTime = std::max<std::int64_t>(0, m_jankTime);
  if (m_scrollTime == 0 && m_jankTime == 0) return;
  auto upload = std::make_shared<ScrollUploadData>(page);
  // The sums are in microseconds and the division drops the remainder: 2500 becomes 2. Both are
  // zeroed afterwards so that the next page starts afresh.
  upload->scrollTime = m_scrollTime / 1000;
  upload->jankTime = m_jankTime / 1000;
  m_scrollTime = 0;
  m_jankTime = 0;
  pushRecord(std::move(upload));
}

}  // namespace perfwatch
