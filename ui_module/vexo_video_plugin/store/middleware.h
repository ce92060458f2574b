#pragma once

#include <vector>

#include "vexo_video_plugin/store/log_middleware.h"
#include "vexo_video_plugin/store/video_store.h"

namespace vexo {

// The per-player middleware list: the log middleware alone.
std::vector<VideoStore::Middleware> buildMiddleware();

}  // namespace vexo
