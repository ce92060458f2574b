/*
 * Turns loosely typed JSON into plain C++ values by testing the value's kind first and falling
 * back to a default when the kind does not fit. The ToolsExt getters fetch a key's value, or a
 * shared null, through valueAt and pass it to the matching Tools reader, which decides the
 * fallback. Texts go through parseIntText and parseDoubleText, which accept a text only when the
 * whole of it is a number.
 */
#include "vorna_video_paly/utils/biz_dev_tools.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

constexpr std::array<std::string_view, 10> kTrueTexts = {"t", "T", "true", "True", "TRUE",
                                                         "y", "Y", "yes",  "Yes",  "YES"};
constexpr std::string_view kSuccessText = "success";

bool equalsAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Expects a value already known to be an integer. Unsigned values above the signed range are
// clamped, because a plain conversion would wrap them: 2^63 gives 2^63 - 1, not a negative number.
std::int64_t integerOf(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// Casting a real outside the integer range is undefined in C++, so NaN and both ends are handled
// before the cast. Inside the range the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
std::int64_t truncateReal(double real) {
  if (std::isnan(real)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 2^63 itself does not fit, hence >= here; -2^63 does fit, hence the strict < below.
  if (real >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (real < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(real);
}

}  // namespace

// Strips one sign, then a hexadecimal prefix, and reads the rest as an unsigned magnitude: "-0x10"
// becomes base 16 with magnitude 16 and gives -16. A second sign, as in "+-5", fails because
// from_chars accepts no minus for an unsigned type.
std::optional<std::int64_t> Tools::parseIntText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size test leaves a bare "0x" in base 10, where reading stops at the x and the text is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Read the magnitude unsigned, so that the most negative value parses too.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, base);
  // Reading must reach the end, so "12abc" and "12 " give nothing, as does a magnitude beyond 64
  // bits.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // A negative number may reach 2^63, one more than a positive one. That magnitude is mapped
    // straight to the minimum, since negating it as a signed value would overflow.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The '+' stays in place before a '-', so that "+-5" is refused and not read as -5. from_chars
// also accepts "inf" and "nan", so a result need not be finite.
std::optional<double> Tools::parseDoubleText(std::string_view text) {
  // from_chars takes no leading '+'; a real text may carry one.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double result = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, result);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return result;
}

bool Tools::parseBool(const Json& value, std::optional<bool> defValue) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return integerOf(value) == 1;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (auto candidate : kTrueTexts) {
      if (text == candidate) return true;
    }
    if (equalsAsciiIgnoreCase(text, kSuccessText)) return true;
    // An empty optional never equals 1, so an unreadable text gives false even when defValue is
    // true. "+1", "01" and "0x1" all count as true.
    return parseIntText(text) == 1;
  }
  return defValue.value_or(false);
}

std::int64_t Tools::parseInt(const Json& value) {
  if (value.is_number_integer()) return integerOf(value);
  if (value.is_string()) return parseIntText(value.get_ref<const std::string&>()).value_or(0);
  if (value.is_number_float()) return truncateReal(value.get<double>());
  return 0;
}

double Tools::parseDouble(const Json& value, std::optional<double> defValue) {
  if (value.is_number_integer()) return static_cast<double>(integerOf(value));
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return parseDoubleText(value.get_ref<const std::string&>()).value_or(0.0);
  return defValue.value_or(0.0);
}

std::string Tools::parseString(const Json& value) {
  if (value.is_null()) return "";
  // Returned directly because dump would wrap the text in quotes.
  if (value.is_string()) return value.get<std::string>();
  // Text form of numbers, flags, lists and maps; bad UTF-8 inside a list or
  // map must not make the reader fail.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

JsonList Tools::parseList(const Json& value) {
  return value.is_array() ? value.get_ref<const JsonList&>() : JsonList{};
}

JsonMap Tools::parseMap(const Json& value) {
  return value.is_object() ? value.get_ref<const JsonMap&>() : JsonMap{};
}

JsonMap Tools::parseJsonMap(const Json& value) {
  // JSON keys are texts already, so the copy keeps every key as it is.
  return parseMap(value);
}

std::vector<std::string> Tools::parseStringList(const Json& value) {
  std::vector<std::string> result;
  if (!value.is_array()) return result;
  result.reserve(value.size());
  for (const auto& item : value) result.push_back(parseString(item));
  return result;
}

namespace {

// Returns a reference into the map, usable only while that entry lives. The null is static so that
// the reference for an absent key stays valid after the return.
const Json& valueAt(const JsonMap& map, const std::string& key) {
  static const Json kNull;
  auto found = map.find(key);
  return found == map.end() ? kNull : found->second;
}

}  // namespace

std::int64_t ToolsExt::getInt(const JsonMap& map, const std::string& key) {
  return Tools::parseInt(valueAt(map, key));
}

std::string ToolsExt::getString(const JsonMap& map, const std::string& key) {
  return Tools::parseString(valueAt(map, key));
}

bool ToolsExt::getBool(const JsonMap& map, const std::string& key) {
  return Tools::parseBool(valueAt(map, key), false);
}

JsonList ToolsExt::getList(const JsonMap& map, const std::string& key) {
  return Tools::parseList(valueAt(map, key));
}

JsonMap ToolsExt::getJsonMap(const JsonMap& map, const std::string& key) {
  return Tools::parseJsonMap(valueAt(map, key));
}

double ToolsExt::getDouble(const JsonMap& map, const std::string& key,
                           std::optional<double> defValue) {
  return Tools::parseDouble(valueAt(map, key), defValue);
}

}  // namespace vorna
