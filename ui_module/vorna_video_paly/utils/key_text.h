#pragma once

#include <string>
#include <string_view>

namespace vorna {

// The owned text of a key or value constant, for the JSON maps, statistics
// and option tables that hold std::string.
inline std::string keyText(std::string_view key) {
  return std::string(key);
}

}  // namespace vorna
