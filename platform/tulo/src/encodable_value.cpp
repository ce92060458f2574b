/*
 * Typed reads of an EncodableValue that give an empty result, not an error, when the stored type
 * does not fit. Integers widen to 64 bits or to double, but doubles never become integers.
 */
#include "tulo/encodable_value.h"

namespace tulo {

std::optional<bool> EncodableValue::asBool() const {
  if (const auto* b = getIf<bool>()) {
    return *b;
  }
  return std::nullopt;
}

std::optional<std::int64_t> EncodableValue::asInt() const {
  if (const auto* i = getIf<std::int32_t>()) {
    return *i;
  }
  if (const auto* l = getIf<std::int64_t>()) {
    return *l;
  }
  return std::nullopt;
}

std::optional<double> EncodableValue::asDouble() const {
  if (const auto* d = getIf<double>()) {
    return *d;
  }
  if (const auto i = asInt()) {
    return static_cast<double>(*i);
  }
  return std::nullopt;
}

const EncodableValue* EncodableValue::find(std::string_view key) const {
  const auto* map = asMap();
  if (!map) {
    return nullptr;
  }
  const auto it = map->find(EncodableValue(std::string(key)));
  // Points into the map itself, so it lasts only as long as that entry.
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace tulo
