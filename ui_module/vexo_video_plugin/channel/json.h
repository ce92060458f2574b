#pragma once

#include <nlohmann/json.hpp>

#include "tulo/encodable_value.h"

namespace vexo {

// JSON of the player component: key order is kept as it arrives and as it is
// written.
using Json = nlohmann::ordered_json;

// A value of the player channel as JSON: int32 and int64 become integers,
// float64 a real number, typed lists and lists arrays, maps objects (a key
// that is not a text is written as its JSON text). Any thread.
Json toJson(const tulo::EncodableValue& value);

// A JSON value for the player channel: integers that fit become int32, larger
// ones int64; reals float64; arrays lists; objects maps keyed by texts.
tulo::EncodableValue toEncodable(const Json& value);

}  // namespace vexo
