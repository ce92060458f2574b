#pragma once

namespace vorna {

// Whether the progress bar's pop-up shows frame thumbnails instead of the
// time: the thumbnails are not offered yet, so it is always false.
inline bool isPreviewThumbnailEnabled() {
  return false;
}

}  // namespace vorna
