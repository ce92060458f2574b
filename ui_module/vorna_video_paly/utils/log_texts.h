#pragma once

#include <string_view>

// Texts of the module's console lines and of the errors its utilities throw.
namespace vorna::log_texts {

inline constexpr std::string_view kJsonEncode = "json encode ";
inline constexpr std::string_view kJsonDecodeError = "json decode err: ";
inline constexpr std::string_view kJsonDecodeText = "jsonstr:";
inline constexpr std::string_view kSizeParseError = "Can not parse the size parameter: ";

}  // namespace vorna::log_texts
