#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/src/data/frame_timing.h"
#include "perfwatch/src/driver/performance_tulo_binding.h"

namespace perfwatch {

// The toolkit's frame timings, taken from the binding's frames: a frame is
// built and drawn between its begin and its end (the widgets paint and flush
// in one step, so build and raster are the same interval), in microseconds of
// the engine clock's monotonic time. Frames are handed to the callbacks in
// batches, at the first frame end that comes kBatchSpan or more after the
// start of the batch's first frame. Every binding feeds the shared instance.
// UI event loop only.
class FrameTimings : public FrameListener {
 public:
  using Callback = std::function<void(const std::vector<FrameTiming>& timings)>;
  using CallbackId = std::int64_t;

  static constexpr std::chrono::milliseconds kBatchSpan{100};

  static FrameTimings& instance();

  // Callbacks are called in the order they were added.
  CallbackId addTimingsCallback(Callback callback);
  void removeTimingsCallback(CallbackId id);
  // Forgets the frames gathered for the next batch (a fresh start in tests).
  void discardPending();

  // FrameListener.
  void onBeginFrame(std::chrono::microseconds timeStamp) override;
  void onDrawFrame(const std::shared_ptr<const RenderNode>& root) override;

 private:
  std::map<CallbackId, Callback> m_callbacks;
  CallbackId m_nextId = 1;
  std::optional<std::int64_t> m_frameStart;
  std::vector<FrameTiming> m_batch;
};

}  // namespace perfwatch
