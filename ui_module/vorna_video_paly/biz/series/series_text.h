#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// Display texts of the series panel, the next-episode views and the video
// header. Widths are measured at 14 px, weight 500, through the module's text
// measurer. UI event loop only.

// Fits a video name into at most two lines of maxWidth pixels, keeping the
// searched keyword and the name's last 7 characters visible on a cut second
// line ("...", the keyword, "..." and the ending when the keyword lies beyond
// what fits). Names of 6 UTF-16 units or fewer, and a maxWidth of 0, leave the
// text as it is. The result holds at most one "\n".
std::string formatText(std::string_view text, std::optional<std::string_view> keyword,
                       int maxWidth);

// The text with a zero-width space after every code point, so that it can
// wrap at any character.
std::string toWrapLineString(std::string_view text);

// Milliseconds since the epoch as "yyyy-MM-dd HH:mm" in local time.
std::string formatDate(std::int64_t millisecondsSinceEpoch);

// The label of a resolution key ("4k", "2k", "super", "high", "normal",
// "low"); nothing for any other key.
std::optional<std::string> convertResolutions(std::string_view key);

}  // namespace vorna
