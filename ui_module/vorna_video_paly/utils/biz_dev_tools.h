#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// Lenient value readers: read JSON values without ever failing, each with a
// fixed fallback, wherever a record must never fail to build. Any thread.
class Tools {
 public:
  // A flag itself; an integer: true only for 1; a text: true for "t", "T",
  // "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "success" in any
  // letter case, or when parseInt of it is 1; anything else (null, a real, a
  // list, a map) gives defValue, false when not given.
  static bool parseBool(const Json& value, std::optional<bool> defValue = std::nullopt);
  // An integer itself; a text parsed as an integer (optional sign, decimal
  // digits or a 0x hexadecimal prefix), 0 when it does not parse; a real
  // truncated toward zero; anything else 0.
  static std::int64_t parseInt(const Json& value);
  // An integer or a real as a real; a text parsed as a real, 0 when it does
  // not parse; anything else defValue, 0 when not given.
  static double parseDouble(const Json& value, std::optional<double> defValue = std::nullopt);
  // null: ""; a text itself; anything else its text form.
  static std::string parseString(const Json& value);
  static JsonList parseList(const Json& value);
  static JsonMap parseMap(const Json& value);
  // A copy of a map with its keys as texts and its order kept; else empty.
  static JsonMap parseJsonMap(const Json& value);
  static std::vector<std::string> parseStringList(const Json& value);

  // The text readers behind parseInt and parseDouble.
  static std::optional<std::int64_t> parseIntText(std::string_view text);
  static std::optional<double> parseDoubleText(std::string_view text);
};

// Map shortcuts: read the value at a key (null when absent) and pass it on.
class ToolsExt {
 public:
  static std::int64_t getInt(const JsonMap& map, const std::string& key);
  static std::string getString(const JsonMap& map, const std::string& key);
  static bool getBool(const JsonMap& map, const std::string& key);
  static JsonList getList(const JsonMap& map, const std::string& key);
  static JsonMap getJsonMap(const JsonMap& map, const std::string& key);
  static double getDouble(const JsonMap& map, const std::string& key,
                          std::optional<double> defValue = std::nullopt);
};

}  // namespace vorna
