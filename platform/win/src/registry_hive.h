#pragma once

// In-memory form of one registry hive and its JSON codec. Used by the registry
// store (registry.cpp); no I/O here.

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/registry.h"

namespace pexa::win::internal {

struct HiveKey {
  std::u16string name;
  unsigned denied = 0;  // RegAccess bits refused to opens
  std::vector<RegNamedValue> values;
  std::vector<HiveKey> subkeys;
};

// Case-insensitive name comparison: each UTF-16 unit upper-cased (ASCII,
// Latin-1, Greek and Cyrillic letters), as the registry compares names.
bool SameName(std::u16string_view a, std::u16string_view b);

HiveKey* FindSubkey(HiveKey& key, std::u16string_view name);
const HiveKey* FindSubkey(const HiveKey& key, std::u16string_view name);
// The key at `path` below `root`, or null.
HiveKey* FindPath(HiveKey& root, std::span<const std::u16string> path);
const HiveKey* FindPath(const HiveKey& root, std::span<const std::u16string> path);
// The sub-key of that name, added at the end when missing.
HiveKey& SubkeyOrAdd(HiveKey& key, std::u16string_view name);
RegNamedValue* FindValue(HiveKey& key, std::u16string_view name);
const RegNamedValue* FindValue(const HiveKey& key, std::u16string_view name);

// Throws std::runtime_error (with a text for people) on malformed input.
HiveKey HiveFromJson(const nlohmann::json& doc);
nlohmann::ordered_json HiveToJson(const HiveKey& hive);

// Merges `from` into `into`: keys merged by name, values replaced by name.
void MergeHive(HiveKey& into, const HiveKey& from);

}  // namespace pexa::win::internal
