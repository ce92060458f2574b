#pragma once

#include <nlohmann/ordered_map.hpp>
#include <optional>
#include <string>

namespace perfwatch {

// The scroll position of every watched scrollable view at one moment: the
// view's identity text to its scroll offset, in the order the views were found.
using ScrollSnapshot = nlohmann::ordered_map<std::string, double>;

// Copies `from` into `to`. (The ordered map cannot be copy-assigned, only
// copy-constructed.)
inline void assignSnapshot(std::optional<ScrollSnapshot>& to,
                           const std::optional<ScrollSnapshot>& from) {
  if (&to == &from) return;
  to.reset();
  if (from) to.emplace(*from);
}

}  // namespace perfwatch
