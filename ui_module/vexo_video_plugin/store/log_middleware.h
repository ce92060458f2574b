#pragma once

#include "vexo_video_plugin/store/video_store.h"

namespace vexo {

// Keeps the play-statistics record of the state up to date for every
// StatAction and builds the start, stop, click and performance maps, which go
// to the statistics observer the event carries under "statObserver"; other
// actions pass through. "Now" is the engine clock's wall time.
VideoStore::Middleware buildLogMiddleware();

}  // namespace vexo
