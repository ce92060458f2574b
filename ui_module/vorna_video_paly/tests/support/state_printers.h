#pragma once

#include <iosfwd>

#include "vorna_video_paly/store/app_state.h"

namespace vorna {

// Readable forms of store slices for failed test comparisons: one
// "field: value" pair per field, in declaration order.
void PrintTo(const VideoState& state, std::ostream* out);

}  // namespace vorna
