/*
 * Turns the begin and draw notifications of frames into FrameTiming records and hands them out in
 * batches. A start time waits in m_frameStart until the matching draw completes the record. No
 * timer is involved, so a partly filled batch stays until a later frame end.
 */
#include "perfwatch/src/driver/frame_timings.h"

#include "tulo/clock.h"

namespace perfwatch {
namespace {

std::int64_t monotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             tulo::clock().now().time_since_epoch())
      .count();
}

}  // namespace

FrameTimings& FrameTimings::instance() {
  // Never destroyed: bindings may outlive static destruction order.
  static FrameTimings* const timings = new FrameTimings;
  return *timings;
}

FrameTimings::CallbackId FrameTimings::addTimingsCallback(Callback callback) {
  const CallbackId id = m_nextId++;
  m_callbacks.emplace(id, std::move(callback));
  return id;
}

void FrameTimings::removeTimingsCallback(CallbackId id) {
  m_callbacks.erase(id);
}

void FrameTimings::discardPending() {
  m_frameStart.reset();
  m_batch.clear();
}

void FrameTimings::onBeginFrame(std::chrono::microseconds) {
  m_frameStart = monotonicMicros();
}

void FrameTimings::onDrawFrame(const std::shared_ptr<const RenderNode>&) {
  // A draw without a begin is ignored, as after discardPending() in mid-frame.
  if (!m_frameStart) return;
  const std::int64_t start = *m_frameStart;
  const std::int64_t end = monotonicMicros();
  m_frameStart.reset();
  m_batch.push_back(FrameTiming{start, end, start, end});
  // With a first start at 0, an end at 99999 keeps gathering; one at 100000 sends the batch.
  const std::chrono::microseconds span(end - m_batch.front().buildStartMicros);
  if (span < kBatchSpan) return;
  const std::vector<FrameTiming> batch = std::move(m_batch);
  m_batch.clear();
  // A callback may add or remove callbacks.
  const auto callbacks = m_callbacks;
  for (const auto& [id, callback] : callbacks) callback(batch);
}

}  // namespace perfwatch
