#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

// Strictly typed decoding of the service's answers into records. Each record
// lists its fields as a table of (key, member, mode); the generic reader walks
// the table in order, checks each present value's JSON type exactly and fails
// the whole decoding with JsonTypeError on the first mismatch. Any thread.
//
// This header declares the records' frame and needs no JSON library: the
// reader and the writer are in json_codec.h. Each record's fromJson and toJson
// are instantiated once, in models.cpp, and declared `extern template` beside
// the record, so that a source that holds a record without decoding it does
// not read the JSON library.
namespace vorna {

// A present value of another JSON type than the record expects.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON number that remembers whether it arrived as an integer or a real, so
// that writing it back keeps its kind.
struct Number {
  std::variant<std::int64_t, double> value = std::int64_t{0};

  Number() = default;
  Number(std::int64_t integer) : value(integer) {}  // NOLINT: implicit by design
  Number(double real) : value(real) {}              // NOLINT: implicit by design

  bool isInteger() const { return std::holds_alternative<std::int64_t>(value); }
  double toDouble() const {
    return isInteger() ? static_cast<double>(std::get<std::int64_t>(value))
                       : std::get<double>(value);
  }
  std::int64_t toInt() const {
    return isInteger() ? std::get<std::int64_t>(value)
                       : static_cast<std::int64_t>(std::get<double>(value));
  }
  bool operator==(const Number&) const = default;
};

namespace model {

// How one field is read and written.
enum FieldMode : unsigned {
  kPlain = 0,
  // Read with the lenient readers: never fails, always set (0 / empty map).
  kLenient = 1u << 0,
  // A record read from the lenient map, set only when that map is not empty.
  kLenientNonEmpty = 1u << 1,
  // An absent or null key fails the decoding.
  kRequired = 1u << 2,
  // Not written by toJson.
  kNoWrite = 1u << 3,
  // A list that is empty (rather than absent) when the key is absent.
  kEmptyListWhenAbsent = 1u << 4,
};

template <class R, class M>
struct Field {
  const char* key;
  M R::*member;
  unsigned mode = kPlain;
};

template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, unsigned mode = kPlain) {
  return Field<R, M>{key, member, mode};
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using type = T;
};

// A record type: one with a field table.
template <class T>
concept Record = requires {
  T::fields();
};

[[noreturn]] inline void typeError(const char* key, const char* expected) {
  throw JsonTypeError(std::string("type error at \"") + key + "\": expected " + expected);
}

// A record that needs nothing beyond its table: fromJson and toJson are
// defined in json_codec.h.
template <class R>
struct Table {
  static R fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Table&) const = default;
};

}  // namespace model
}  // namespace vorna
