/*
 * Builds the page-time recorders together, passing the quiet window to the interaction recorder
 * and the platform to the native one.
 */
#include "perfwatch/src/recorder/page_time_recorder.h"

namespace perfwatch {

// Members initialise in their declaration order, so reordering them in the class would change the
// subscription order.
PageTimeRecorder::PageTimeRecorder(std::int64_t interactionWindow,
                                   std::shared_ptr<PerfwatchPlatform> platform)
    : firstContentfulPaint(makeRecorder<FirstContentfulPaintTimeRecorder>()),
      firstPaint(makeRecorder<FirstPaintTimeRecorder>()),
      tuloStart(makeRecorder<TuloStartTimeRecorder>()),
      interaction(makeRecorder<InteractionTimeRecorder>(interactionWindow)),
      nativeStart(makeRecorder<NativeStartTimeRecorder>(std::move(platform))),
      customEnd(makeRecorder<CustomEndTimeRecorder>()) {}

}  // namespace perfwatch
