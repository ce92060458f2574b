#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A strict reader of flat JSON records: an object whose keys may come in any
// order (other keys skipped with their values, a key given twice refused), or
// an array of exactly the fields in their order; only space, tab, CR and LF
// may follow the value. Pure, any thread.
namespace tessel_vuder::updater::ipc::strict_json {

enum class Kind { Int32, String, OptionalString, Bool };

struct Field {
  std::string_view name;
  Kind kind;
};

// One read value: none for an absent or null optional text.
using Value = std::variant<std::monostate, std::int32_t, std::string, bool>;

// The values in field order, or the error text ("missing field `x`", "duplicate
// field `x`", "invalid type: ..., expected ...", "trailing characters at ...").
std::expected<std::vector<Value>, std::string> read(std::string_view text,
                                                    std::string_view struct_name,
                                                    const std::vector<Field>& fields);

}  // namespace tessel_vuder::updater::ipc::strict_json
