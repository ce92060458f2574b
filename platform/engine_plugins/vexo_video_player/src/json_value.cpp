/*
 * Converts channel values to JSON and back by recursion, with one branch per kind of value and no
 * shared state. The two directions are not exact inverses: a typed list returns as a general list,
 * and a map key that was not text returns as text.
 */
#include "json_value.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace engine_plugins::video_player::internal {

Json jsonOf(const tulo::EncodableValue& value) {
  const auto& v = value.variant();
  if (const auto* list = std::get_if<tulo::EncodableList>(&v)) {
    Json out = Json::array();
    for (const auto& item : *list) out.push_back(jsonOf(item));
    return out;
  }
  if (const auto* map = std::get_if<tulo::EncodableMap>(&v)) {
    Json out = Json::object();
    for (const auto& [key, item] : *map) {
      // A key that is not text becomes its JSON text, so the integer 7 turns into "7"; if the map
      // also holds the text key "7", the one visited later wins.
      out[key.asString() ? *key.asString() : jsonOf(key).dump()] = jsonOf(item);
    }
    return out;
  }
  if (value.isNull()) return nullptr;
  if (const auto flag = value.asBool()) return *flag;
  if (const auto number = value.asInt()) return *number;
  if (const auto real = value.asDouble()) return *real;
  if (const auto* text = value.asString()) return *text;
  // Typed lists.
  return std::visit(
      [](const auto& items) -> Json {
        using T = std::decay_t<decltype(items)>;
        Json out = Json::array();
        // std::visit compiles this lambda for every alternative of the variant, including those
        // handled above that cannot be iterated this way, so the loop must be compiled out for
        // them. Bytes become plain numbers.
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> ||
                      std::is_same_v<T, std::vector<std::int32_t>> ||
                      std::is_same_v<T, std::vector<std::int64_t>> ||
                      std::is_same_v<T, std::vector<double>> ||
                      std::is_same_v<T, std::vector<float>>) {
          for (const auto item : items) out.push_back(item);
        }
        return out;
      },
      v);
}

tulo::EncodableValue encodableOf(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Both bounds are included: 2147483647 becomes an int32, 2147483648 stays an int64.
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
    return number;
  }
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    tulo::EncodableList list;
    for (const auto& item : value) list.push_back(encodableOf(item));
    return list;
  }
  if (value.is_object()) {
    tulo::EncodableMap map;
    for (const auto& [key, item] : value.items()) map.emplace(key, encodableOf(item));
    return map;
  }
  // JSON null ends up here and becomes a default-constructed value.
  return {};
}

}  // namespace engine_plugins::video_player::internal
