#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vorna_video_paly/utils/common_constants.h"
#include "vorna_video_paly/utils/cookie.h"
#include "vorna_video_paly/utils/text_measurer.h"

namespace vorna {

// Options of CommonUtil::throttle.
struct ThrottleOptions {
  // Window in milliseconds: a call runs only when more than this has passed
  // since the last run under the same id.
  std::int64_t durationTime = 300;
  std::string throttleId = std::string(common_constants::kDefaultThrottleId);
};

// Small shared services of the module: request ids, the clock, throttling and
// debouncing, cookie-text splitting, digests and the display formats. UI event
// loop only (the throttle table and the debounce timer are module-wide).
class CommonUtil {
 public:
  // The current time in milliseconds since the epoch in decimal, followed
  // directly by a random number from 0 to 99999 in lower-case hexadecimal.
  static std::string uuid();
  // Whole milliseconds since the epoch on the engine clock.
  static double currentTimeMillis();

  // Runs the action now when more than durationTime milliseconds have passed
  // since the last run under the id, else drops it. Every caller without an id
  // shares one window. A throwing action propagates and its run is not
  // recorded.
  static void throttle(const std::function<void()>& action, const ThrottleOptions& options = {});
  // Runs the action 300 ms from now, cancelling the pending action of any
  // earlier debounce call (there is one timer for the whole module).
  static void debounce(std::function<void()> action);

  // Splits "name=value; name=value" into cookies, skipping pieces that are not
  // a valid cookie.
  static std::vector<Cookie> strToCookies(std::string_view text);
  // MD5 of the UTF-8 bytes as 32 lower-case hexadecimal characters.
  static std::string generateMd5(std::string_view text);
  // MD5 of the address's path (no query, no fragment); the MD5 of the whole
  // text when it is not an address.
  static std::string generateCacheKey(std::string_view url);
  // Whether the text begins with "http://" or "https://" (case-sensitive).
  static bool isNetworkUrl(std::optional<std::string_view> text);
  // The entries' `resolution` texts joined with "|". An entry's resolution is
  // a text member or a getter giving a text or an optional text (the decoded
  // `VideoList`); an absent one gives an empty piece.
  template <class Entries>
  static std::string listToString(const Entries& entries) {
    std::string joined;
    bool first = true;
    for (const auto& entry : entries) {
      if (!first) joined += '|';
      joined += resolutionText(entry);
      first = false;
    }
    return joined;
  }

  // "mm:ss", or "hh:mm:ss" when the hours are not 00 or showHours is set.
  static std::string formatDuration(std::int64_t seconds, bool showHours = false);
  // "mm:ss" or "hh:mm:ss"; the hours are capped at "24".
  static std::string formatMs(std::int64_t milliseconds);
  // Compact size: "<n>.0 KB", "<n>.0 MB" or "<n>.0 G".
  static std::string formatFileSize(std::int64_t bytes);
  // Precise size: "1023 B", "1.50 KB", "2 KB", ... up to "PB".
  static std::string fileSize(std::int64_t size);
  // The same for a text holding a decimal integer; throws
  // std::invalid_argument("Can not parse the size parameter: ...") otherwise.
  static std::string fileSize(std::string_view size);

  // Size of the text laid out in one line at the font size and weight.
  static TextSize getTextWidth(std::string_view text, double fontSize, int fontWeight);
  // Breaks the text into at most maxLines lines of at most maxWidth pixels,
  // ending the last with "..." when the text is cut; lines joined with "\n".
  static std::string formatText(std::string_view text, double fontSize, int maxLines, int maxWidth);

 private:
  template <class Entry>
  static std::string resolutionText(const Entry& entry) {
    const auto& resolution = [&]() -> decltype(auto) {
      if constexpr (std::is_member_function_pointer_v<decltype(&Entry::resolution)>) {
        return entry.resolution();
      } else {
        return (entry.resolution);
      }
    }();
    using Held = std::remove_cvref_t<decltype(resolution)>;
    if constexpr (std::is_same_v<Held, std::optional<std::string>>) {
      return resolution.value_or(std::string());
    } else {
      return std::string(resolution);
    }
  }
};

// Seconds as "mm:ss", or "hh:mm:ss" from one hour on.
class TimeUtil {
 public:
  static std::string hms(std::int64_t seconds);
};

// The last component of a path by the platform's path rules ("" for "").
std::string getFileFullName(std::string_view path);

namespace internal {
// Test seams of CommonUtil's module-wide state.
void resetCommonUtilState();
// A fixed seed makes uuid's random part repeatable; nothing restores a
// source seeded from std::random_device.
void seedUuidRandom(std::optional<std::uint64_t> seed);
}  // namespace internal

}  // namespace vorna
