#pragma once

#include <span>

#include "vorna_video_paly/bridge/bridge4node.h"

namespace vorna {

// The table of the events the desktop application sends to the module
// (requests and broadcasts alike), in a fixed order, with their handlers.
// The composition root installs it in the bridge. UI event loop only.
std::span<const HostEvent> packageHostEvents();

}  // namespace vorna
