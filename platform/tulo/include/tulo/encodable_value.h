#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tulo {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// The alternatives, in the order of the standard codec's types (null, bool,
// int32, int64, float64, string, uint8/int32/int64/float64 lists, list, map,
// float32 list).
using EncodableVariant =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                 std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                 std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

// A value that crosses a channel: one of the standard codec's types, maps keyed
// by values. It holds a std::variant (variant()) rather than deriving from one,
// so that lists and maps of values compare without recursive three-way
// comparison constraints. A plain value type; any thread, no sharing.
class EncodableValue {
 public:
  EncodableValue() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, EncodableValue> &&
             std::constructible_from<EncodableVariant, T &&>)
  EncodableValue(T&& value) : m_value(std::forward<T>(value)) {}
  // Text literals are strings, never bools.
  EncodableValue(const char* text) : m_value(std::string(text)) {}
  EncodableValue(std::string_view text) : m_value(std::string(text)) {}

  const EncodableVariant& variant() const { return m_value; }
  EncodableVariant& variant() { return m_value; }
  std::size_t index() const { return m_value.index(); }

  bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(m_value);
  }

  // The alternative `T`, or null when the value holds another type.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&m_value);
  }
  template <class T>
  T* getIf() {
    return std::get_if<T>(&m_value);
  }

  // Typed readers that fail cleanly (no value) on another type.
  std::optional<bool> asBool() const;
  // int32 or int64.
  std::optional<std::int64_t> asInt() const;
  // float64, or an integer converted to a real number.
  std::optional<double> asDouble() const;
  const std::string* asString() const { return getIf<std::string>(); }
  const EncodableList* asList() const { return getIf<EncodableList>(); }
  const EncodableMap* asMap() const { return getIf<EncodableMap>(); }

  // The entry under the string key `key` of a map; null when this is no map
  // or the key is absent.
  const EncodableValue* find(std::string_view key) const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.m_value == b.m_value; }
  // Orders by type, then by value (the order of map keys).
  friend bool operator<(const EncodableValue& a, const EncodableValue& b) { return a.m_value < b.m_value; }

 private:
  EncodableVariant m_value;
};

}  // namespace tulo
