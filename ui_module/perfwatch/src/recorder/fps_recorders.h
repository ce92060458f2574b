#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "perfwatch/src/data/frame_timing.h"
#include "perfwatch/src/data/scroll_snapshot.h"
#include "perfwatch/src/driver/frame_timings.h"
#include "perfwatch/src/observer/timing_observer.h"
#include "perfwatch/src/utils/scroll_offsets.h"
#include "perfwatch/src/utils/stopwatch.h"

namespace perfwatch {

// What the three frame recorders share: they hear frames, route changes and
// pointer input, and measure frames only after a press since the last route
// change (`touched`). A route change also restarts the viewport search.
class FrameRecorder : public BaseRecorder {
 public:
  std::vector<EventKind> subscribedEventList() const override;

  bool touched() const { return m_touched; }
  const ScrollOffsets& scrollOffsets() const { return m_scroll; }

 protected:
  // Handles a press and notes route changes; true when `event` was one of
  // these.
  bool handleTouchAndRoute(const PerformanceEvent& event);
  // The snapshot of `root` while touched, else none.
  std::optional<ScrollSnapshot> snapshotOf(const RenderEvent& event);
  // Stores a snapshot of the frame's end: the first since the last hand-over
  // in the start offsets, later ones in the end offsets.
  void keepSnapshot(const RenderEvent& event);
  void clearSnapshots();

  bool m_touched = false;
  ScrollOffsets m_scroll;
  std::optional<ScrollSnapshot> m_startOffsets;
  std::optional<ScrollSnapshot> m_endOffsets;
};

// Times the UI side of every frame, from its begin to its end: a RawFrameData
// for every frame whose begin was seen, and a FrameData as well while touched.
class FpsRecorder : public FrameRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;

 private:
  Stopwatch m_stopwatch;
};

// Hands the toolkit's frame-timing batches on as FrameTimingData while
// touched, from 1000 ms after the last route push, with the snapshots taken
// since the last batch.
class FrameFpsRecorder : public FrameRecorder {
 public:
  static constexpr std::int64_t kSettleMillis = 1000;

  // Registers with `timings` until destroyed.
  explicit FrameFpsRecorder(FrameTimings& timings = FrameTimings::instance());
  ~FrameFpsRecorder() override;
  FrameFpsRecorder(const FrameFpsRecorder&) = delete;
  FrameFpsRecorder& operator=(const FrameFpsRecorder&) = delete;

  void onReceivedEvent(const PerformanceEvent& event) override;
  void timingsCallback(const std::vector<FrameTiming>& timings);

 private:
  FrameTimings& m_timings;
  FrameTimings::CallbackId m_callback;
  std::int64_t m_lastPushTime = 0;
};

// Counts frame begins while touched: a run of frames (no pause of 500 ms or
// more after a frame's end) is reported as a FrameTimingDataNew once it spans
// more than 1000 ms, with fps = frames × 1000 / milliseconds.
class FrameFpsNewRecorder : public FrameRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;

 private:
  void handleBeginFrame();

  std::int64_t m_lastBeginTime = 0;
  std::int64_t m_lastEndTime = 0;
  std::int64_t m_elapsed = 0;
  std::int64_t m_frameCount = 0;
};

}  // namespace perfwatch
