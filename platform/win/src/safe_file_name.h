#pragma once

#include <string>
#include <string_view>

namespace pexa::win::internal {

// A file name for an object name: letters, digits, '-' and '_' kept, every
// other byte as "%XX", so no name leads out of its folder.
inline std::string SafeFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace pexa::win::internal
