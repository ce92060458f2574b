#pragma once

#include <map>
#include <string>

namespace vorna {

// What the player factory creates a video player from: the address of the
// chosen resolution (or the local file path), the start position, the title,
// the request headers and the chosen resolution's "supports_format" text.
// Plain value.
struct PlayInfo {
  std::string url;
  int position = 0;  // whole seconds
  std::string title;
  std::map<std::string, std::string> headers;
  std::string supportsFormat;

  // "title:position".
  std::string toString() const { return title + ":" + std::to_string(position); }

  bool operator==(const PlayInfo&) const = default;
};

}  // namespace vorna
