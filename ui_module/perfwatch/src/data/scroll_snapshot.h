#pragma once

#include <nlohmann/ordered_map.hpp>
#include <string>

namespace perfwatch {

// The scroll position of every watched scrollable view at one moment: the
// view's identity text to its scroll offset, in the order the views were found.
using ScrollSnapshot = nlohmann::ordered_map<std::string, double>;

}  // namespace perfwatch
