#pragma once

#include <string>

namespace vorna {

// One cookie handed over by the desktop application (name=value).
struct Cookie {
  std::string name;
  std::string value;

  bool operator==(const Cookie&) const = default;
};

}  // namespace vorna
