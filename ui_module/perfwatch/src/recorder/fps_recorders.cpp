/*
 * Measures frames in three ways and pushes the results to the data centre: a stopwatch between
 * begin and end of a frame, batches of timings from a callback, and a count of begun frames over
 * time. The shared base notes whether the user has touched the screen since the last route change
 * and reads scroll offsets only after such a touch. Except for the raw frames, nothing is pushed
 * before that touch.
 */
#include "perfwatch/src/recorder/fps_recorders.h"

#include <memory>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/data/performance_data_center.h"

namespace perfwatch {

std::vector<EventKind> FrameRecorder::subscribedEventList() const {
  return {eventKind<RenderEvent>(), eventKind<RouterEvent>(), eventKind<UserInputEvent>()};
}

// Returns true when the event was an input or route event, so that callers stop there. A release
// does not clear the touch flag; it lasts until the next route change.
bool FrameRecorder::handleTouchAndRoute(const PerformanceEvent& event) {
  if (const auto* input = std::get_if<UserInputEvent>(&event)) {
    if (input->pointerEvent.isPress()) m_touched = true;
    return true;
  }
  if (std::holds_alternative<RouterEvent>(event)) {
    m_touched = false;
    m_scroll.reset();
    return true;
  }
  return false;
}

std::optional<ScrollSnapshot> FrameRecorder::snapshotOf(const RenderEvent& event) {
  if (!event.renderObject || !m_touched) return std::nullopt;
  return m_scroll.getScrollOffset(event.renderObject);
}

void FrameRecorder::keepSnapshot(const RenderEvent& event) {
  if (!event.renderObject || !m_touched) return;
  auto snapshot = m_scroll.getScrollOffset(event.renderObject);
  // The first snapshot becomes the start and later ones overwrite the end: after S1, S2 and S3 the
  // span runs from S1 to S3.
  assignSnapshot(m_startOffsets ? m_endOffsets : m_startOffsets, snapshot);
}

void FrameRecorder::clearSnapshots() {
  m_startOffsets.reset();
  m_endOffsets.reset();
}

void FpsRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (handleTouchAndRoute(event)) return;
  const auto* render = std::get_if<RenderEvent>(&event);
  if (!render) return;
  if (render->type == RenderEventType::beginFrame) {
    // Restarted at every begin, so a begin without an end is dropped and the time counts from the
    // latest one.
    m_stopwatch.stop();
    m_stopwatch.reset();
    m_stopwatch.start();
    return;
  }
  // Read while the stopwatch may still be running, so the time of this lookup is part of the
  // measured duration.
  auto snapshot = snapshotOf(*render);
  // An end without a begin has nothing to measure.
  if (!m_stopwatch.isRunning()) return;
  m_stopwatch.stop();
  const std::int64_t duration = m_stopwatch.elapsed().count();
  auto raw = std::make_shared<RawFrameData>();
  raw->duration = duration;
  assignSnapshot(raw->scrollOffsets, snapshot);
  PerformanceDataCenter::instance().push(std::move(raw));
  if (!m_touched) return;
  auto frame = std::make_shared<FrameData>();
  frame->duration = duration;
  assignSnapshot(frame->scrollOffsets, snapshot);
  PerformanceDataCenter::instance().push(std::move(frame));
}

// The callback captures this, so the destructor has to remove it, and timings must outlive the
// recorder.
FrameFpsRecorder::FrameFpsRecorder(FrameTimings& timings)
    : m_timings(timings),
      m_callback(timings.addTimingsCallback(
          [this](const std::vector<FrameTiming>& batch) { timingsCallback(batch); })) {}

FrameFpsRecorder::~FrameFpsRecorder() {
  m_timings.removeTimingsCallback(m_callback);
}

void FrameFpsRecorder::onReceivedEvent(const PerformanceEvent& event) {
  // Handled before handleTouchAndRoute, which consumes route events. Pops clear the snapshots too,
  // but only a push starts the settling time.
  if (const auto* route = std::get_if<RouterEvent>(&event)) {
    if (route->type == RouterEventType::push) m_lastPushTime = wallNowMillis();
    clearSnapshots();
  }
  if (handleTouchAndRoute(event)) return;
  const auto* render = std::get_if<RenderEvent>(&event);
  if (render && render->type == RenderEventType::endFrame) keepSnapshot(*render);
}

void FrameFpsRecorder::timingsCallback(const std::vector<FrameTiming>& timings) {
  if (!m_touched || timings.empty()) return;
  // Batches that arrive too soon after a push are dropped, not kept for later.
  if (wallNowMillis() - m_lastPushTime < kSettleMillis) return;
  auto record = std::make_shared<FrameTimingData>();
  record->timings = timings;
  assignSnapshot(record->startOffsets, m_startOffsets);
  assignSnapshot(record->endOffsets, m_endOffsets);
  clearSnapshots();
  PerformanceDataCenter::instance().push(std::move(record));
}

void FrameFpsNewRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (std::holds_alternative<RouterEvent>(event)) clearSnapshots();
  if (handleTouchAndRoute(event)) return;
  const auto* render = std::get_if<RenderEvent>(&event);
  if (!render) return;
  if (render->type == RenderEventType::beginFrame) {
    handleBeginFrame();
  } else if (render->renderObject && m_touched) {
    m_lastEndTime = wallNowMillis();
    keepSnapshot(*render);
  }
}

// Adds up the time between begun frames and reports once it exceeds 1000 ms. With a begin every
// 100 ms and frame ends in between, the tenth interval reaches exactly 1000 and is not enough; the
// eleventh gives 11 * 1000 / 1100 = 10 frames per second.
void FrameFpsNewRecorder::handleBeginFrame() {
  if (!m_touched) return;
  const std::int64_t now = wallNowMillis();
  if (m_lastBeginTime < 1) m_lastBeginTime = now;
  std::int64_t covered = 0;
  // A pause of 500 ms or more since the last frame end starts a new count, so idle time does not
  // lower the rate. Covered stays 0 then, which also ends the call below.
  if (now - m_lastEndTime > 499) {
    m_elapsed = 0;
    m_frameCount = 0;
  } else {
    covered = m_elapsed + (now - m_lastBeginTime);
    m_elapsed = covered;
    m_frameCount += 1;
  }
  // Set on both paths, so the next interval is measured from this frame, also right after a
  // report.
  m_lastBeginTime = now;
  if (covered <= 1000) return;
  auto record = std::make_shared<FrameTimingDataNew>();
  record->fps = static_cast<double>(m_frameCount) * 1000.0 / static_cast<double>(m_elapsed);
  assignSnapshot(record->startOffsets, m_startOffsets);
  assignSnapshot(record->endOffsets, m_endOffsets);
  record->timestamp = now;
  clearSnapshots();
  m_elapsed = 0;
  m_frameCount = 0;
  PerformanceDataCenter::instance().push(std::move(record));
}

}  // namespace perfwatch
