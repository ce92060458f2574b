#pragma once

#include <tulo/clock.h>

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

// Durations from whole numbers.
class DurationUtil {
 public:
  static constexpr std::chrono::milliseconds milliSecond(std::int64_t n) {
    return std::chrono::milliseconds(n);
  }
  static constexpr std::chrono::milliseconds second(std::int64_t n) {
    return std::chrono::seconds(n);
  }
  static constexpr std::chrono::milliseconds minute(std::int64_t n) {
    return std::chrono::minutes(n);
  }
};

// `co_await Delay::delay(DurationUtil::second(1));` completes after the
// duration on the engine clock.
class Delay {
 public:
  static tulo::DelayAwaiter delay(std::chrono::milliseconds duration) {
    return tulo::delay(duration);
  }
};

// Date-times against the engine clock's calendar time. UI event loop.
class DateTimeUtil {
 public:
  // Milliseconds from the date-time until now (whole milliseconds of each).
  static std::int64_t cost(const QDateTime& dateTime);
  // Whether the date-time falls on today's local calendar date.
  static bool isSameDay(const QDateTime& dateTime);
};

// The name of an enumeration member: the part of its text form after the last
// ".". The enumeration supplies `toString(value)` ("Type.member").
class EnumExt {
 public:
  static std::string rawString(std::string_view textForm);
  template <class Enum>
  static std::string rawString(Enum value) {
    return rawString(std::string_view(toString(value)));
  }
};

class StringUtils {
 public:
  // False when `a` is null; else whether both are equal after lower-casing.
  static bool equalsIgnoreCase(std::optional<std::string_view> a,
                               std::optional<std::string_view> b);
};

}  // namespace vorna
