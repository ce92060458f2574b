// The display formats of CommonUtil: play times, sizes and fitted text.
#include <fmt/format.h>

#include <QString>
#include <cmath>
#include <stdexcept>

#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/log_texts.h"

namespace vorna {
namespace {

// Each unit is 1024 times the one before it; the largest, kEiB, is 2^60 and still fits in a signed
// 64-bit integer.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;
constexpr std::int64_t kTiB = kGiB * 1024;
constexpr std::int64_t kPiB = kTiB * 1024;
constexpr std::int64_t kEiB = kPiB * 1024;
constexpr int kNormalWeight = 400;
constexpr std::string_view kEllipsis = "...";

// Below 10 (negatives included) a leading "0" / "00", else decimal.
std::string twoDigits(std::int64_t n) {
  // Negatives are caught first, because the next branch would put the zero before the sign and
  // turn -5 into "0-5".
  if (n < 0) return "00";
  if (n < 10) return fmt::format("0{}", n);
  return fmt::format("{}", n);
}

// Remainder that is never negative.
std::int64_t mod(std::int64_t a, std::int64_t b) {
  // The % operator takes the sign of the dividend, so b is added back to a negative remainder:
  // mod(-5, 60) goes from -5 to 55. This needs b to be positive.
  std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// Pads by text length, not by value, so a minus sign counts as a character: 7 gives "07" and -5
// stays "-5".
std::string padTwo(std::int64_t n) {
  std::string text = fmt::format("{}", n);
  return text.size() < 2 ? std::string(2 - text.size(), '0') + text : text;
}

// formatMs' minutes and seconds: 0-9 padded, 10-60 as they are, above "00".
std::string msPart(std::int64_t n) {
  if (n > 60) return "00";
  return twoDigits(n);
}

// Clamps at both ends, so negative hours read "00" and 25 or more read "24".
std::string msHours(std::int64_t hours) {
  if (hours <= 0) return "00";
  if (hours >= 25) return "24";
  return twoDigits(hours);
}

// n / unit rounded to a whole number, halves away from zero, written "<n>.0".
std::string roundedUnit(std::int64_t bytes, std::int64_t unit, std::string_view suffix) {
  // The division runs in double so that the fraction reaches llround: 1536 bytes in KB is 1.5 and
  // gives "2.0 KB".
  auto rounded = std::llround(static_cast<double>(bytes) / static_cast<double>(unit));
  return fmt::format("{}.0{}", rounded, suffix);
}

}  // namespace

// Minutes and seconds wrap through mod while hours do not: 3725 gives 1, 62 mod 60 = 2 and 5, so
// "01:02:05". Hours of zero or less come out as "00", which is why the test below compares the
// text.
std::string CommonUtil::formatDuration(std::int64_t seconds, bool showHours) {
  std::string hours = twoDigits(seconds / 3600);
  std::string minutes = twoDigits(mod(seconds / 60, 60));
  std::string secs = twoDigits(mod(seconds, 60));
  if (showHours || hours != "00") return hours + ":" + minutes + ":" + secs;
  return minutes + ":" + secs;
}

std::string TimeUtil::hms(std::int64_t seconds) {
  std::string minutes = padTwo(seconds % 3600 / 60);
  std::string secs = padTwo(seconds % 60);
  if (seconds < 3600) return minutes + ":" + secs;
  return padTwo(seconds / 3600) + ":" + minutes + ":" + secs;
}

// Each part subtracts what the larger parts already took: 3'725'000 gives 1 hour, 62 - 60 = 2
// minutes and 3725 - 120 - 3600 = 5 seconds, so "01:02:05". The lower bound of 0 keeps negative
// input from showing a sign.
std::string CommonUtil::formatMs(std::int64_t milliseconds) {
  std::int64_t hours = milliseconds / 3'600'000;
  std::int64_t minutes = std::max<std::int64_t>(milliseconds / 60'000 - hours * 60, 0);
  std::int64_t seconds =
      std::max<std::int64_t>(milliseconds / 1000 - minutes * 60 - hours * 3600, 0);
  std::string tail = msPart(minutes) + ":" + msPart(seconds);
  return hours != 0 ? msHours(hours) + ":" + tail : tail;
}

// The limits are exclusive, so exactly 1 GiB is still written as "1024.0 MB". There is no byte
// unit: 512 bytes round up to "1.0 KB" and 100 bytes to "0.0 KB".
std::string CommonUtil::formatFileSize(std::int64_t bytes) {
  if (bytes > kGiB) return roundedUnit(bytes, kGiB, " G");
  if (bytes > kMiB) return roundedUnit(bytes, kMiB, " MB");
  return roundedUnit(bytes, kKiB, " KB");
}

std::string CommonUtil::fileSize(std::int64_t n) {
  if (n < kKiB) return fmt::format("{} B", n);
  struct Unit {
    std::int64_t limit;
    std::int64_t divisor;
    std::string_view name;
  };
  // Must stay in ascending order of limit, since the loop takes the first row whose limit is above
  // n; a size beyond the last limit keeps the PB unit set before the loop.
  static constexpr Unit kUnits[] = {
      {kMiB, kKiB, "KB"}, {kGiB, kMiB, "MB"}, {kTiB, kGiB, "GB"}, {kPiB, kTiB, "TB"}};
  Unit unit{0, kPiB, "PB"};
  for (const auto& candidate : kUnits) {
    if (n < candidate.limit) {
      unit = candidate;
      break;
    }
  }
  // A multiple of 1024 bytes is written without decimals, other sizes with two: 2048 gives "2 KB"
  // and 1500 gives "1.46 KB". From kEiB upward the two decimals are used in either case.
  bool whole = n % kKiB == 0 && (unit.divisor != kPiB || n < kEiB);
  double scaled = static_cast<double>(n) / static_cast<double>(unit.divisor);
  return whole ? fmt::format("{:.0f} {}", scaled, unit.name)
               : fmt::format("{:.2f} {}", scaled, unit.name);
}

std::string CommonUtil::fileSize(std::string_view size) {
  // Only signs and digits may reach the parser; empty text, blanks and letters go straight to the
  // exception, as does a text the parser rejects.
  bool decimal = !size.empty() && size.find_first_not_of("+-0123456789") == std::string_view::npos;
  auto n = decimal ? Tools::parseIntText(size) : std::nullopt;
  if (!n) {
    throw std::invalid_argument(std::string(log_texts::kSizeParseError) +
                                fmt::format("Invalid radix-10 number: \"{}\"", size));
  }
  return fileSize(*n);
}

TextSize CommonUtil::getTextWidth(std::string_view text, double fontSize, int fontWeight) {
  return TextMeasurer::instance().measure(text, fontSize, fontWeight);
}

namespace {

// Converts the first `count` code points; count must not exceed the string's size, because
// fromUcs4 reads that many from the raw pointer.
std::string toUtf8(const std::u32string& codePoints, std::size_t count) {
  QString text = QString::fromUcs4(codePoints.data(), qsizetype(count));
  QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

// Breaks text greedily into lines no wider than maxWidth, measured at normal weight, and joins
// them with newlines. Breaks fall between code points, not at word boundaries. A zero maxWidth
// returns the text unchanged.
std::string CommonUtil::formatText(std::string_view text, double fontSize, int maxLines,
                                   int maxWidth) {
  if (maxWidth == 0 || text.empty()) return std::string(text);
  auto width = [fontSize](const std::string& candidate) {
    return getTextWidth(candidate, fontSize, kNormalWeight).width;
  };
  // Work on code points so that a character outside the basic plane is never
  // split.
  std::u32string all = QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU32String();
  std::vector<std::string> lines;
  std::size_t used = 0;
  while (true) {
    std::u32string rest = used < all.size() ? all.substr(used) : std::u32string();
    std::string restText = toUtf8(rest, rest.size());
    // A remainder that fits ends the text without an ellipsis, even on the last allowed line.
    if (width(restText) <= maxWidth) {
      lines.push_back(std::move(restText));
      break;
    }
    auto n = static_cast<std::int64_t>(rest.size());
    std::string suffix =
        std::int64_t(lines.size()) == std::int64_t(maxLines) - 1 ? std::string(kEllipsis) : "";
    // The longest start of rest that fits together with the suffix.
    std::int64_t low = 0, high = n, k = 0;
    // Binary search that relies on the width growing with the count. A probe that is too wide
    // lowers k along with high, so k holds the largest fitting count at the end. If 3 of 5 code
    // points fit with room to spare, k goes 2, 4 (lowered to 3), 3.
    while (low <= high) {
      k = (low + high) / 2;
      double w = width(toUtf8(rest, std::size_t(k)) + suffix);
      if (w > maxWidth) {
        high = k - 1;
        k = k - 1;
      } else if (w < maxWidth) {
        low = k + 1;
      } else {
        break;
      }
    }
    // k ends at -1 when not even the suffix alone fits; the line then holds just the suffix.
    std::size_t taken = std::size_t(std::max<std::int64_t>(k, 0));
    lines.push_back(toUtf8(rest, taken) + suffix);
    used += taken;
    // Every pass adds a line, so this bound ends the loop even when a pass takes no code points.
    if (std::int64_t(lines.size()) >= std::int64_t(maxLines)) break;
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace vorna
