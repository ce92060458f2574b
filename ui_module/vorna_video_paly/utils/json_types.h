#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/utils/indirect.h"

// The names of the module's JSON types, without the JSON library itself: a
// header that only passes JSON along (a parameter, a result, a member behind a
// pointer) includes this one. Whatever reads or writes a value includes
// "vorna_video_paly/utils/json_value.h", which also holds the typed reads
// (jsonHolds, jsonAs).
namespace vorna {

// JSON of the module: key order is kept as it arrives and as it is written.
using Json = nlohmann::ordered_json;
// Json::object_t and Json::array_t, spelled out so that they can be named
// without the library (json_value.h checks that they are the same types).
using JsonMap = nlohmann::ordered_map<std::string, Json, std::less<>,
                                      std::allocator<std::pair<const std::string, Json>>>;
using JsonList = std::vector<Json>;

// A JSON value held by a record whose header only names it (the user's profile
// record of the store): copied, moved and compared as a value, see indirect.h.
// Instantiated in utils/json.cpp.
extern template class Indirect<Json>;

// An empty object, for a member's default where the header only names Json:
// held by value behind an Indirect, or shared.
Indirect<Json> emptyJsonObject();
std::shared_ptr<Json> sharedEmptyJsonObject();

}  // namespace vorna
