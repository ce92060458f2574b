#pragma once

#include <map>
#include <string>
#include <vector>

namespace vorna {

// Headers of an HTTP answer: lower-case names, each with its values in the
// order they arrived (several "set-cookie" lines stay apart).
using HttpHeaders = std::map<std::string, std::vector<std::string>>;

}  // namespace vorna
