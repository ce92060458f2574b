#pragma once

#include <string_view>

// Keys and fixed values of the statistic events sent to the desktop
// application.
namespace vorna::stat_keys {

inline constexpr std::string_view kBType = "b_type";
inline constexpr std::string_view kBStype = "b_stype";
inline constexpr std::string_view kBModule = "b_module";
inline constexpr std::string_view kC = "c";
inline constexpr std::string_view kD = "d";
// Event id of the custom events sent as "fact.others".
inline constexpr std::string_view kCustomEventId = "19999";

}  // namespace vorna::stat_keys
