/*
 * Converts channel values to JSON and back, by recursion through lists and maps. A round trip
 * keeps the values but not the exact types: typed lists come back as plain lists, and integers are
 * sized by their value, so an int64 of 5 returns as an int32.
 */
#include "vexo_video_plugin/channel/json.h"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vexo {

Json toJson(const tulo::EncodableValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, tulo::EncodableList>) {
          Json list = Json::array();
          for (const auto& item : v) list.push_back(toJson(item));
          return list;
        } else if constexpr (std::is_same_v<T, tulo::EncodableMap>) {
          Json map = Json::object();
          for (const auto& [key, item] : v) {
            // The integer key 1 and the text key "1" both become "1"; the one met later then
            // overwrites the other.
            const std::string* text = key.asString();
            map[text ? *text : toJson(key).dump()] = toJson(item);
          }
          return map;
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> ||
                             std::is_same_v<T, std::vector<std::int32_t>> ||
                             std::is_same_v<T, std::vector<std::int64_t>> ||
                             std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<float>>) {
          Json list = Json::array();
          for (const auto item : v) {
            // Widened so that the elements are doubles or signed integers whatever the width of
            // the list.
            if constexpr (std::is_floating_point_v<typename T::value_type>) {
              list.push_back(static_cast<double>(item));
            } else {
              list.push_back(static_cast<std::int64_t>(item));
            }
          }
          return list;
        } else {
          // The remaining kinds rely on an implicit conversion to Json; a new kind without one
          // fails to compile here.
          return v;
        }
      },
      value.variant());
}

tulo::EncodableValue toEncodable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::int64_t>();
      // 2147483647 still goes out as int32, 2147483648 as int64.
      if (number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(number);
      }
      return number;
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array: {
      tulo::EncodableList list;
      for (const auto& item : value) list.push_back(toEncodable(item));
      return list;
    }
    case Json::value_t::object: {
      tulo::EncodableMap map;
      for (const auto& [key, item] : value.items()) map.emplace(key, toEncodable(item));
      return map;
    }
    // Null ends here, as do the library's binary and discarded kinds, and gives a
    // default-constructed value.
    default:
      return {};
  }
}

}  // namespace vexo
