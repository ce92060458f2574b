/*
 * Reads one flat JSON record into a list of values ordered like the given fields, refusing wrong
 * types, duplicates and gaps. nlohmann's SAX parser calls Reader for each token; Reader tracks the
 * nesting depth, finds the slot a value at depth 1 belongs to, and stores it or records an error
 * and stops the parse. The record may be an object, matched by key, or an array, matched by
 * position. After the parse, result() checks that the slots were filled, and read() returns its
 * answer.
 */
#include "updater/ipc/strict_json.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tessel_vuder::updater::ipc::strict_json {
namespace {

std::string_view expected_text(Kind kind) {
  switch (kind) {
    case Kind::Int32:
      return "i32";
    case Kind::String:
      return "a string";
    case Kind::OptionalString:
      return "a string or null";
    case Kind::Bool:
      return "a boolean";
  }
  return "a value";
}

// Builds the record from SAX events; the first error stops the parse.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Reader(std::string_view struct_name, const std::vector<Field>& fields)
      : struct_name_(struct_name), fields_(fields), values_(fields.size()), seen_(fields.size()) {}

  bool null() override { return scalar("null", std::monostate{}); }
  bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v), v); }
  bool number_integer(number_integer_t v) override { return integer(v, fmt::format("{}", v)); }
  bool number_unsigned(number_unsigned_t v) override {
    // Too large for the signed type that integer() takes, so it is passed on without a number:
    // 9223372036854775808 still appears in the error text and fails the i32 range check.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return integer(std::nullopt, fmt::format("{}", v));
    return integer(static_cast<std::int64_t>(v), fmt::format("{}", v));
  }
  bool number_float(number_float_t, const string_t& s) override {
    // Other matches no kind in store(), so even 1.0 is refused for an i32 field.
    return scalar(fmt::format("floating point `{}`", s), Other{});
  }
  bool string(string_t& v) override { return scalar(fmt::format("string \"{}\"", v), v); }
  bool binary(binary_t&) override { return scalar("binary", Other{}); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Deeper keys belong to a value being skipped. In {"code":7,"x":{"code":8}} the inner code is
    // at depth 2 and is not taken as a duplicate.
    if (depth_ != 1) return true;
    current_ = -1;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == k) current_ = static_cast<int>(i);
    }
    if (current_ >= 0 && seen_[current_]) return fail(fmt::format("duplicate field `{}`", k));
    if (current_ >= 0) seen_[current_] = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) override {
    if (error_.empty()) {
      const std::string what = e.what();
      // Both a truncated text and extra text after the record can mention "end of input"; done_
      // tells them apart, as it is set only once the outermost bracket has closed.
      if (done_ && what.find("end of input") != std::string::npos) {
        error_ = fmt::format("trailing characters at position {}", position);
      } else {
        error_ = fmt::format("malformed JSON at position {} near {}", position, token);
      }
    }
    return false;
  }

  std::expected<std::vector<Value>, std::string> result() {
    if (!error_.empty()) return std::unexpected(error_);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen_[i]) {
        // An object may leave out an optional field, but an array may not: [0,"a"] for four fields
        // gives "invalid length 2".
        if (fields_[i].kind == Kind::OptionalString && object_) continue;
        if (object_) return std::unexpected(fmt::format("missing field `{}`", fields_[i].name));
        return std::unexpected(fmt::format("invalid length {}, expected {}", items_, struct_name_));
      }
    }
    return values_;
  }

 private:
  struct Other {};

  bool fail(std::string text) {
    // The first error is kept, being the cause of the stop. The false result travels back through
    // the callbacks and ends the parse.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // A value at the top, or one belonging to the current key or array slot.
  template <typename V>
  bool scalar(const std::string& shown, V value) {
    // The record itself must be an object or array, so the text 5 fails here as "invalid type:
    // integer `5`".
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected {}", shown, struct_name_));
    if (depth_ != 1) return true;  // inside a skipped value
    const int slot = target_slot();
    if (slot == -2) return false;
    if (slot < 0) return true;  // an unknown key: skipped
    return store(slot, shown, std::move(value));
  }

  bool integer(std::optional<std::int64_t> v, const std::string& shown) {
    if (depth_ == 1) {
      const int slot = target_slot();
      if (slot == -2) return false;
      if (slot >= 0 && fields_[slot].kind == Kind::Int32) {
        // The check comes before the cast, which would otherwise change the number: 2147483647 is
        // stored, 2147483648 is an invalid value.
        if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
            *v > std::numeric_limits<std::int32_t>::max())
          return fail(fmt::format("invalid value: integer `{}`, expected i32", shown));
        values_[slot] = static_cast<std::int32_t>(*v);
        return true;
      }
      if (slot >= 0) return store(slot, fmt::format("integer `{}`", shown), Other{});
      return true;
    }
    return scalar(fmt::format("integer `{}`", shown), Other{});
  }

  // The field the next value at depth 1 fills: its index, -1 to skip, -2 after
  // an error.
  int target_slot() {
    // In an object key() has already chosen the slot and marked it seen; in an array each value at
    // depth 1 takes the next position and marks it below. Call this once per value, since it
    // advances items_.
    if (object_) return current_;
    const std::size_t index = items_++;
    if (index >= fields_.size()) {
      fail(fmt::format("invalid length {}, expected {}", index + 1, struct_name_));
      return -2;
    }
    seen_[index] = true;
    return static_cast<int>(index);
  }

  template <typename V>
  bool store(int slot, const std::string& shown, V value) {
    const Kind kind = fields_[slot].kind;
    if constexpr (std::is_same_v<V, std::string>) {
      if (kind == Kind::String || kind == Kind::OptionalString) {
        values_[slot] = std::move(value);
        return true;
      }
    } else if constexpr (std::is_same_v<V, bool>) {
      if (kind == Kind::Bool) {
        values_[slot] = value;
        return true;
      }
    } else if constexpr (std::is_same_v<V, std::monostate>) {
      // A null writes nothing and leaves the slot as constructed; key() or target_slot() has
      // already marked the field as seen.
      if (kind == Kind::OptionalString) return true;
    }
    return fail(fmt::format("invalid type: {}, expected {}", shown, expected_text(kind)));
  }

  bool open(bool is_object) {
    if (depth_ == 0) {
      object_ = is_object;
    } else if (depth_ == 1) {
      const int slot = target_slot();
      if (slot == -2) return false;
      // No field kind holds a container. One under an unknown key gets slot -1 and is walked
      // through without storing until its bracket closes.
      if (slot >= 0)
        return fail(fmt::format("invalid type: {}, expected {}", is_object ? "map" : "sequence",
                                expected_text(fields_[slot].kind)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) done_ = true;
    return true;
  }

  std::string_view struct_name_;
  // Held by reference, so the field list must outlive the reader.
  const std::vector<Field>& fields_;
  std::vector<Value> values_;
  std::vector<bool> seen_;
  // 0 outside the record, 1 directly inside it, 2 or more within a skipped value.
  int depth_ = 0;
  bool object_ = true;
  bool done_ = false;
  // The field of the latest key at depth 1, or -1 for an unknown one; used for objects only.
  int current_ = -1;
  std::size_t items_ = 0;
  std::string error_;
};

}  // namespace

std::expected<std::vector<Value>, std::string> read(std::string_view text,
                                                    std::string_view struct_name,
                                                    const std::vector<Field>& fields) {
  Reader reader(struct_name, fields);
  const bool ok = nlohmann::json::sax_parse(text, &reader);
  auto result = reader.result();
  // A parse that stopped must not pass as a record, even if no error text was kept.
  if (!ok && result) return std::unexpected(std::string("malformed JSON"));
  return result;
}

}  // namespace tessel_vuder::updater::ipc::strict_json
