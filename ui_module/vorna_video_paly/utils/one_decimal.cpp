#include "vorna_video_paly/utils/one_decimal.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vorna {
namespace {

// Adds one unit of the last digit to a text of decimal digits ("19" -> "20",
// "99" -> "100").
std::string incremented(std::string digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  return "1" + digits;
}

}  // namespace

double roundToOneDecimal(double value) {
  if (!std::isfinite(value)) return value;
  std::string text = fmt::format("{}", value);
  // Very large or very small magnitudes come in exponent form; their first
  // decimal is decided well within a double's precision.
  if (text.find_first_of("eE") != std::string::npos) return std::round(value * 10.0) / 10.0;
  std::string_view sign;
  std::string_view body = text;
  if (body.front() == '-') {
    sign = "-";
    body.remove_prefix(1);
  }
  const auto point = body.find('.');
  std::string whole(body.substr(0, point));
  std::string fraction = point == std::string_view::npos ? "" : std::string(body.substr(point + 1));
  std::string digits = whole + (fraction.empty() ? '0' : fraction.front());
  if (fraction.size() > 1 && fraction[1] >= '5') digits = incremented(digits);
  const std::string rounded =
      std::string(sign) + digits.substr(0, digits.size() - 1) + "." + digits.back();
  return std::strtod(rounded.c_str(), nullptr);
}

std::string oneDecimalText(double value) {
  return fmt::format("{:.1f}", roundToOneDecimal(value));
}

}  // namespace vorna
