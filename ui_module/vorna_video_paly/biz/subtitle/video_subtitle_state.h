#pragma once

#include <string>

#include "vorna_video_paly/store/action.h"

namespace vorna {

// The subtitle slice: the selected track (below 0: none) and the font-size
// key in use.
struct VideoSubtitleState {
  int selectedIndex = -1;
  std::string sizeKey = "default";

  // The slice before any video: no track, the default size.
  static VideoSubtitleState initialState() { return {}; }

  bool operator==(const VideoSubtitleState&) const = default;
};

// Returns the subtitle slice to its initial value (a new video starts).
Thunk resetVideoSubtitleState();

}  // namespace vorna
