#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The value at `key` of an object; null when the key is absent or `object`
// is not an object.
const Json& jsonField(const Json& object, std::string_view key);

// The value's JSON text; nothing (and a console error line) when it cannot be
// encoded, for example a text that is not valid UTF-8. Never throws.
std::optional<std::string> tryJSONEncode(const Json& value);

// The JSON value of the text, whatever its type; nothing (and a console error
// line) when the text is not JSON. Never throws.
std::optional<Json> tryJSONDecodeValue(std::string_view text);

// The decoded value when it is a T (see jsonHolds), nothing when it is of
// another type or the text is not JSON. Never throws.
template <class T = Json>
std::optional<T> tryJSONDecode(std::string_view text) {
  auto value = tryJSONDecodeValue(text);
  if (!value || !jsonHolds<T>(*value)) return std::nullopt;
  return jsonAs<T>(*value);
}

}  // namespace vorna
