#pragma once

#include <cstdint>
#include <memory>

#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch/src/recorder/interaction_time_recorder.h"
#include "perfwatch/src/recorder/paint_time_recorders.h"
#include "perfwatch/src/recorder/start_time_recorders.h"

namespace perfwatch {

// Creates and owns the six page-time recorders, subscribed in this order:
// first contentful paint, first paint, UI-side start, interaction, native
// start, custom end. Itself no observer. UI event loop only.
class PageTimeRecorder {
 public:
  // `interactionWindow`: milliseconds of quiet that end the interaction
  // wait. Without a platform the native recorder uses the "perfwatch" channel.
  explicit PageTimeRecorder(std::int64_t interactionWindow,
                            std::shared_ptr<PerfwatchPlatform> platform = nullptr);

  std::unique_ptr<FirstContentfulPaintTimeRecorder> firstContentfulPaint;
  std::unique_ptr<FirstPaintTimeRecorder> firstPaint;
  std::unique_ptr<TuloStartTimeRecorder> tuloStart;
  std::unique_ptr<InteractionTimeRecorder> interaction;
  std::unique_ptr<NativeStartTimeRecorder> nativeStart;
  std::unique_ptr<CustomEndTimeRecorder> customEnd;
};

}  // namespace perfwatch
