/*
 * Turns JSON into records and back by walking each record's fields() table. decodeRecord hands the
 * entries to decodeField, which applies the mode and leaves strict values to decodeValue;
 * encodeRecord mirrors this with encodeField and encodeValue. Nested records go back through their
 * own fromJson and toJson, so the recursion follows the record types. Nothing is caught on the
 * way: a JsonTypeError passes through the levels and the half-filled record is dropped.
 */
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vorna_video_paly/model/json_model.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/json_value.h"

// The generic reader and writer of the records of json_model.h, for the
// sources that decode or encode them (models.cpp instantiates every record's).
namespace vorna {
namespace model {

// The object itself; JsonTypeError for any other value.
const JsonMap& requireObject(const Json& json);

template <class R>
R decodeRecord(const Json& json);
template <class R>
Json encodeRecord(const R& record);

template <class T>
T decodeValue(const Json& value, const char* key) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!jsonHolds<std::int64_t>(value)) typeError(key, "an integer");
    return value.get<std::int64_t>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number_float()) typeError(key, "a real number");
    return value.get<double>();
  } else if constexpr (std::is_same_v<T, Number>) {
    if (value.is_number_float()) return Number(value.get<double>());
    if (jsonHolds<std::int64_t>(value)) return Number(value.get<std::int64_t>());
    typeError(key, "a number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) typeError(key, "a text");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) typeError(key, "a flag");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, Json>) {
    // Any value, kept as it came (list items of unfixed shape).
    return value;
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    if (!value.is_object()) typeError(key, "an object");
    return value.get_ref<const JsonMap&>();
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) typeError(key, "a list");
    T list;
    // Items get no null handling, so a null item throws unless the item type is Json. Errors carry
    // the list's key, not an index: [0, "a"] under "times" reports "times".
    for (const auto& item : value)
      list.push_back(decodeValue<typename IsVector<T>::type>(item, key));
    return list;
  } else {
    static_assert(Record<T>, "unsupported field type");
    if (!value.is_object()) typeError(key, "an object");
    // An error inside names the inner key alone, so a bad "duration" does not tell whether Meta or
    // VideoInfo held it.
    return T::fromJson(value);
  }
}

template <class T>
Json encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, Number>) {
    // Each arm is made a Json first; a bare integer and double would convert to double, and 5
    // would be written as 5.0.
    return value.isInteger() ? Json(std::get<std::int64_t>(value.value))
                             : Json(std::get<double>(value.value));
  } else if constexpr (std::is_same_v<T, JsonMap>) {
    return Json(value);
  } else if constexpr (IsVector<T>::value) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(encodeValue(item));
    return list;
  } else if constexpr (Record<T>) {
    return value.toJson();
  } else {
    return Json(value);
  }
}

// Nested records and lists of records are written only when present; other
// empty fields are written as null.
template <class T>
constexpr bool kWriteOnlyWhenPresent = Record<T> ||
                                       (IsVector<T>::value && Record<typename IsVector<T>::type>);

template <class R, class M>
void decodeField(const JsonMap& map, R& record, const Field<R, M>& f) {
  using T = typename IsOptional<M>::type;
  auto found = map.find(f.key);
  // An absent key becomes null here, so both cases take the same path below.
  const Json value = found == map.end() ? Json() : found->second;
  auto& slot = record.*(f.member);
  // Must precede the null check, since lenient fields turn null into 0 or an empty map. On types
  // other than integers, maps and records these modes leave the slot unset.
  if (f.mode & (kLenient | kLenientNonEmpty)) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      slot = Tools::parseInt(value);
    } else if constexpr (std::is_same_v<T, JsonMap>) {
      slot = Tools::parseJsonMap(value);
    } else if constexpr (Record<T>) {
      JsonMap lenient = Tools::parseJsonMap(value);
      if ((f.mode & kLenientNonEmpty) && lenient.empty()) return;
      // The fields inside follow their own modes, so a wrong type there can still throw.
      slot = T::fromJson(Json(std::move(lenient)));
    }
    return;
  }
  if (value.is_null()) {
    if (f.mode & kRequired) typeError(f.key, "a value (the key is required)");
    if constexpr (IsVector<T>::value) {
      if (f.mode & kEmptyListWhenAbsent) slot = T{};
    }
    return;
  }
  slot = decodeValue<T>(value, f.key);
}

template <class R, class M>
void encodeField(Json& out, const R& record, const Field<R, M>& f) {
  using T = typename IsOptional<M>::type;
  if (f.mode & kNoWrite) return;
  const auto& slot = record.*(f.member);
  if (!slot) {
    // A VideoInfo with neither codec nor audio gives "codec": null and no "audio" key.
    if constexpr (!kWriteOnlyWhenPresent<T>) out[f.key] = nullptr;
    return;
  }
  out[f.key] = encodeValue(*slot);
}

template <class R>
R decodeRecord(const Json& json) {
  const JsonMap& map = requireObject(json);
  R record;
  // The comma fold runs left to right, so the first bad entry in table order is the one reported.
  // An empty table, as in Extra, does nothing.
  std::apply([&](const auto&... f) { (decodeField(map, record, f), ...); }, R::fields());
  return record;
}

template <class R>
Json encodeRecord(const R& record) {
  // Starts as an object so that a record with nothing to write gives {} and not null.
  Json out = Json::object();
  std::apply([&](const auto&... f) { (encodeField(out, record, f), ...); }, R::fields());
  return out;
}

template <class R>
R Table<R>::fromJson(const Json& json) {
  return decodeRecord<R>(json);
}

template <class R>
Json Table<R>::toJson() const {
  // Valid because R derives from Table<R>; a record must pass itself as the template argument.
  return encodeRecord(static_cast<const R&>(*this));
}

}  // namespace model
}  // namespace vorna
