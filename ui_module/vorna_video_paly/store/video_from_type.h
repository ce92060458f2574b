#pragma once

#include <string>

namespace vorna {

// How the player got to the current media. The value 1 has no name and is
// never set.
enum class VideoFromType {
  main = 0,  // named by the desktop application, or a switch that names no other origin
  seriesPanel = 2,
  toolbarNext = 3,
  nextDialogPlay = 4,
};

// "VideoFromType." followed by the value's name.
std::string toString(VideoFromType type);

}  // namespace vorna
