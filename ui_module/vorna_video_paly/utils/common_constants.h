#pragma once

#include <string_view>

namespace vorna::common_constants {

// Throttle id shared by every caller that gives none.
inline constexpr std::string_view kDefaultThrottleId = "DeFaultThrottleId";

}  // namespace vorna::common_constants
