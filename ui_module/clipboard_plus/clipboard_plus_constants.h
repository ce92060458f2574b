#pragma once

// The channel, method and key of the clipboard plugin.
namespace clipboard_plus::constants {

inline constexpr char kChannel[] = "clipboard_plus";
inline constexpr char kWriteImage[] = "writeImage";
inline constexpr char kImagePath[] = "imagePath";

}  // namespace clipboard_plus::constants
