#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

// The JSON library and the module's typed reads of a value: for the sources
// that read or write JSON (json_types.h only names the types).
namespace vorna {

static_assert(std::is_same_v<JsonMap, Json::object_t>);
static_assert(std::is_same_v<JsonList, Json::array_t>);

// Whether a JSON value holds a T, for the typed reads of the module
// (decoding, remote configuration). Integers and reals stay apart: an integer
// is number_integer/number_unsigned, a real is number_float only. A list of
// texts is a list whose every item is a text.
template <class T>
bool jsonHolds(const Json& value);

// The value as a T; call only when jsonHolds<T>(value).
template <class T>
T jsonAs(const Json& value);

template <>
inline bool jsonHolds<Json>(const Json&) {
  return true;
}
template <>
inline bool jsonHolds<bool>(const Json& value) {
  return value.is_boolean();
}
template <>
inline bool jsonHolds<std::int64_t>(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
}
template <>
inline bool jsonHolds<double>(const Json& value) {
  return value.is_number_float();
}
template <>
inline bool jsonHolds<std::string>(const Json& value) {
  return value.is_string();
}
template <>
inline bool jsonHolds<JsonList>(const Json& value) {
  return value.is_array();
}
template <>
inline bool jsonHolds<JsonMap>(const Json& value) {
  return value.is_object();
}
template <>
inline bool jsonHolds<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

template <class T>
T jsonAs(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    return value.get_ref<const JsonMap&>();
  } else if constexpr (std::is_same_v<T, JsonList>) {
    return value.get_ref<const JsonList&>();
  } else {
    return value.get<T>();
  }
}

}  // namespace vorna
