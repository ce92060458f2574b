/*
 * Translates a hive's key tree to and from JSON and finds keys and values by name without regard
 * to case. FillKey and KeyToJson walk the tree recursively in the two directions, handing each
 * value to ValueFromJson or ValueToJson. A value is written as text, strings or a number when its
 * type and bytes suit that form, and as hex otherwise. Bad input throws from Malformed with the
 * path of the key concerned, so callers of HiveFromJson must catch. Loading, merging and lookups
 * share the same name comparison, which keeps names that differ only in case from becoming
 * separate entries.
 */
#include "registry_hive.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <cstdio>
#include <stdexcept>

#include "pexa/win/wide_text.h"

namespace pexa::win::internal {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Maps one unit to one unit, so folding never changes a name's length. It covers ASCII and parts
// of Latin-1, Greek and Cyrillic; other letters match only themselves.
char16_t FoldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0x80) return c;
  // Two units inside these ranges have no capital 0x20 below them: the division sign U+00F7 would
  // turn into the multiplication sign, and final sigma U+03C2 into an unassigned code.
  if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) || (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) ||
      (c >= 0x0430 && c <= 0x044F)) {
    return c - 0x20;
  }
  // These Cyrillic letters lie 0x50 above their capitals: U+0451 becomes U+0401.
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  return c;
}

struct TypeName {
  RegType type;
  std::string_view name;
};

// Read in both directions, by name in TypeFromJson and by type in TypeToJson. A type without an
// entry is written as its plain number.
constexpr std::array kTypeNames{
    TypeName{RegType::None, "REG_NONE"},
    TypeName{RegType::String, "REG_SZ"},
    TypeName{RegType::ExpandString, "REG_EXPAND_SZ"},
    TypeName{RegType::Binary, "REG_BINARY"},
    TypeName{RegType::Dword, "REG_DWORD"},
    TypeName{RegType::DwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    TypeName{RegType::Link, "REG_LINK"},
    TypeName{RegType::MultiString, "REG_MULTI_SZ"},
    TypeName{RegType::Qword, "REG_QWORD"},
};

struct DenyName {
  unsigned bit;
  std::string_view name;
};
constexpr std::array kDenyNames{DenyName{kRegRead, "read"}, DenyName{kRegWrite, "write"}};

// The types whose data may be given and written as "text".
bool IsStringType(RegType t) {
  return t == RegType::String || t == RegType::ExpandString || t == RegType::Link;
}

// LoadHive turns the exception into kBadDb, while ImportHive passes its message on to the caller.
[[noreturn]] void Malformed(const std::string& what) {
  throw std::runtime_error("malformed hive: " + what);
}

std::string Utf8Name(std::u16string_view name) {
  return ToUtf8Lenient(name);
}

// Converts strictly: a name with invalid UTF-8 is refused, since replacing the bad bytes could
// make two different names equal.
std::u16string WideName(const json& j, const char* where) {
  if (!j.is_string()) Malformed(std::string(where) + ": \"name\" must be a text");
  auto wide = ToUtf16Strict(j.get<std::string>());
  if (!wide) Malformed(std::string(where) + ": \"name\" is not valid UTF-8");
  return *wide;
}

std::string ToHex(std::span<const std::uint8_t> data) {
  std::string out;
  // Room for two digits and the terminating NUL.
  char buf[3];
  for (std::uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::vector<std::uint8_t> FromHex(const std::string& hex, const std::string& where) {
  if (hex.size() % 2 != 0) Malformed(where + ": \"hex\" needs two digits per byte");
  std::vector<std::uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    // Both digits are checked first because sscanf alone would also accept a blank or a sign, as
    // in " 5" or "+5". The cast is needed since isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) ||
        std::sscanf(hex.c_str() + i, "%2x", &byte) != 1) {
      Malformed(where + ": \"hex\" holds a non-hexadecimal digit");
    }
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

RegType TypeFromJson(const json& j, const std::string& where) {
  // Takes back the number that TypeToJson writes for a type without a name.
  if (j.is_number_unsigned()) return static_cast<RegType>(j.get<std::uint32_t>());
  if (j.is_string()) {
    auto name = j.get<std::string>();
    auto it = std::ranges::find(kTypeNames, name, &TypeName::name);
    if (it != kTypeNames.end()) return it->type;
  }
  Malformed(where + ": unknown \"type\" " + j.dump());
}

ordered_json TypeToJson(RegType t) {
  auto it = std::ranges::find(kTypeNames, t, &TypeName::type);
  if (it != kTypeNames.end()) return std::string(it->name);
  return static_cast<std::uint32_t>(t);
}

std::vector<std::uint8_t> BigEndian32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::uint64_t LittleEndian(std::span<const std::uint8_t> data) {
  std::uint64_t n = 0;
  // Starts at the last byte, the most significant one, so 04 03 02 01 gives 0x01020304. Testing
  // before decrementing lets the unsigned index stop at 0.
  for (size_t i = data.size(); i-- > 0;) n = (n << 8) | data[i];
  return n;
}

std::vector<std::uint8_t> NumberBytes(RegType type, const json& j, const std::string& where) {
  // Signed integers pass as long as they are not negative; -1 and 1.5 are refused.
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
    Malformed(where + ": \"number\" must be a whole number >= 0");
  }
  std::uint64_t n = j.get<std::uint64_t>();
  if (type == RegType::Qword) return RegQwordBytes(n);
  // Without this test the cast below would silently drop the upper bits: 0x100000001 would be
  // stored as 1.
  if (n > 0xFFFFFFFFu) Malformed(where + ": \"number\" does not fit in 32 bits");
  auto v = static_cast<std::uint32_t>(n);
  return type == RegType::Dword ? RegDwordBytes(v) : BigEndian32(v);
}

// Splits REG_MULTI_SZ data into its strings when the data is exactly the
// canonical form RegMultiStringBytes writes.
std::optional<std::vector<std::u16string>> CanonicalStrings(std::span<const std::uint8_t> data) {
  std::u16string units = RegUnits(data);
  if (data.size() % 2 != 0 || units.empty() || units.back() != 0) return std::nullopt;
  std::vector<std::u16string> parts;
  std::u16string_view rest(units);
  // Takes off the NUL that closes the list, leaving strings that each end in their own. The units
  // a 0 b 0 0 become a 0 b 0 and then the parts "a" and "b".
  rest.remove_suffix(1);
  while (!rest.empty()) {
    size_t end = rest.find(u'\0');
    // The last string lacks its own NUL, so the data is not in the expected form and is left to
    // the hex output.
    if (end == std::u16string_view::npos) return std::nullopt;
    parts.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (RegMultiStringBytes(parts) != std::vector(data.begin(), data.end())) return std::nullopt;
  // ValueToJson converts each part again and dereferences the result unchecked, so a part with an
  // unpaired surrogate has to be turned away here.
  for (const auto& p : parts) {
    if (!ToUtf8Strict(p)) return std::nullopt;
  }
  return parts;
}

// "name" may be left out and then stays empty, but "type" is required.
RegNamedValue ValueFromJson(const json& j, const std::string& keyWhere) {
  if (!j.is_object()) Malformed(keyWhere + ": a value must be an object");
  RegNamedValue v;
  v.name = j.contains("name") ? WideName(j["name"], keyWhere.c_str()) : u"";
  std::string where = keyWhere + " value \"" + Utf8Name(v.name) + "\"";
  if (!j.contains("type")) Malformed(where + ": \"type\" missing");
  v.value.type = TypeFromJson(j["type"], where);
  // Each contains() counts as 0 or 1. A value with both text and hex adds up to 2 and is refused,
  // as is one with no data at all.
  int forms = j.contains("text") + j.contains("strings") + j.contains("number") + j.contains("hex");
  if (forms != 1) Malformed(where + ": give exactly one of text, strings, number, hex");
  RegType t = v.value.type;
  // Hex goes with any type and is stored byte for byte, with no terminator added. The other forms
  // are tied to matching types.
  if (j.contains("hex")) {
    if (!j["hex"].is_string()) Malformed(where + ": \"hex\" must be a text");
    v.value.data = FromHex(j["hex"].get<std::string>(), where);
  } else if (j.contains("text")) {
    if (!IsStringType(t) || !j["text"].is_string())
      Malformed(where + ": \"text\" needs a string type and a text");
    auto wide = ToUtf16Strict(j["text"].get<std::string>());
    if (!wide) Malformed(where + ": \"text\" is not valid UTF-8");
    v.value.data = RegStringBytes(*wide);
  } else if (j.contains("strings")) {
    if (t != RegType::MultiString || !j["strings"].is_array())
      Malformed(where + ": \"strings\" needs REG_MULTI_SZ and a list");
    std::vector<std::u16string> parts;
    for (const auto& s : j["strings"]) {
      if (!s.is_string()) Malformed(where + ": \"strings\" must hold texts");
      auto wide = ToUtf16Strict(s.get<std::string>());
      // A NUL inside a string would split it in two, and an empty string would look like the end
      // of the list.
      if (!wide || wide->empty() || wide->find(u'\0') != std::u16string::npos) {
        Malformed(where + ": each of \"strings\" must be valid, non-empty and free of NUL");
      }
      parts.push_back(std::move(*wide));
    }
    v.value.data = RegMultiStringBytes(parts);
  } else {
    if (t != RegType::Dword && t != RegType::DwordBigEndian && t != RegType::Qword) {
      Malformed(where + ": \"number\" needs REG_DWORD, REG_DWORD_BIG_ENDIAN or REG_QWORD");
    }
    v.value.data = NumberBytes(t, j["number"], where);
  }
  return v;
}

ordered_json ValueToJson(const RegNamedValue& v) {
  ordered_json j;
  j["name"] = Utf8Name(v.name);
  j["type"] = TypeToJson(v.value.type);
  const auto& data = v.value.data;
  RegType t = v.value.type;
  // The size test also protects units.back(), which must not be called on an empty string.
  if (IsStringType(t) && data.size() >= 2 && data.size() % 2 == 0) {
    std::u16string units = RegUnits(data);
    if (units.back() == 0) {
      units.pop_back();
      // The strict conversion fails on unpaired surrogates. Such data falls through to the hex
      // form at the end, as does text without a final NUL.
      if (auto text = ToUtf8Strict(units); text && RegStringBytes(units) == data) {
        j["text"] = *text;
        return j;
      }
    }
  } else if (t == RegType::MultiString) {
    if (auto parts = CanonicalStrings(data)) {
      j["strings"] = ordered_json::array();
      for (const auto& p : *parts) j["strings"].push_back(*ToUtf8Strict(p));
      return j;
    }
  } else if ((t == RegType::Dword && data.size() == 4) ||
             (t == RegType::Qword && data.size() == 8)) {
    // Both types are stored low byte first, so one reader serves them. Data of any other length is
    // written as hex.
    j["number"] = LittleEndian(data);
    return j;
  } else if (t == RegType::DwordBigEndian && data.size() == 4) {
    j["number"] = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                  (std::uint32_t{data[2]} << 8) | data[3];
    return j;
  }
  j["hex"] = ToHex(data);
  return j;
}

// Adds to `key` and does not clear it first. `where` grows with the depth, as in "root\Software",
// so that messages can name the spot.
void FillKey(HiveKey& key, const json& j, const std::string& where) {
  if (!j.is_object()) Malformed(where + ": a key must be an object");
  if (j.contains("deny")) {
    if (!j["deny"].is_array()) Malformed(where + ": \"deny\" must be a list");
    for (const auto& d : j["deny"]) {
      auto it =
          std::ranges::find(kDenyNames, d.is_string() ? d.get<std::string>() : "", &DenyName::name);
      if (it == kDenyNames.end()) Malformed(where + ": \"deny\" holds read or write only");
      key.denied |= it->bit;
    }
  }
  if (j.contains("values")) {
    if (!j["values"].is_array()) Malformed(where + ": \"values\" must be a list");
    for (const auto& jv : j["values"]) {
      RegNamedValue v = ValueFromJson(jv, where);
      // When names repeat, also in different case, the last value wins under the first spelling.
      if (RegNamedValue* old = FindValue(key, v.name)) {
        old->value = std::move(v.value);
      } else {
        key.values.push_back(std::move(v));
      }
    }
  }
  if (j.contains("keys")) {
    if (!j["keys"].is_array()) Malformed(where + ": \"keys\" must be a list");
    for (const auto& jk : j["keys"]) {
      if (!jk.is_object() || !jk.contains("name")) Malformed(where + ": a sub-key needs a name");
      std::u16string name = WideName(jk["name"], where.c_str());
      // Paths are split at backslashes and empty parts dropped, so a key with such a name could
      // never be reached.
      if (name.empty() || name.find(u'\\') != std::u16string::npos) {
        Malformed(where + ": a key name must be non-empty and free of backslashes");
      }
      std::string childWhere = where + "\\" + Utf8Name(name);
      // A key listed twice is filled twice, which merges the two entries.
      FillKey(SubkeyOrAdd(key, name), jk, childWhere);
    }
  }
}

// The root has no name to write, so only sub-keys get one. Empty lists and a zero denial are left
// out, and FillKey reads their absence as empty.
ordered_json KeyToJson(const HiveKey& key, bool withName) {
  ordered_json j = ordered_json::object();
  if (withName) j["name"] = Utf8Name(key.name);
  if (key.denied) {
    j["deny"] = ordered_json::array();
    for (const auto& d : kDenyNames) {
      if (key.denied & d.bit) j["deny"].push_back(d.name);
    }
  }
  if (!key.values.empty()) {
    j["values"] = ordered_json::array();
    for (const auto& v : key.values) j["values"].push_back(ValueToJson(v));
  }
  if (!key.subkeys.empty()) {
    j["keys"] = ordered_json::array();
    for (const auto& k : key.subkeys) j["keys"].push_back(KeyToJson(k, true));
  }
  return j;
}

// One body for const and non-const trees. An empty path returns the root itself, and the first
// missing name ends the walk with null.
template <typename Key>
auto FindPathIn(Key& root, std::span<const std::u16string> path) -> Key* {
  Key* key = &root;
  for (const auto& name : path) {
    key = FindSubkey(*key, name);
    if (!key) return nullptr;
  }
  return key;
}

}  // namespace

// Folds both sides while comparing and leaves the texts alone; names of different length are never
// equal.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, {}, FoldUnit, FoldUnit);
}

HiveKey* FindSubkey(HiveKey& key, std::u16string_view name) {
  auto it =
      std::ranges::find_if(key.subkeys, [&](const HiveKey& k) { return SameName(k.name, name); });
  return it == key.subkeys.end() ? nullptr : &*it;
}

const HiveKey* FindSubkey(const HiveKey& key, std::u16string_view name) {
  // The cast only lets both overloads share one search, which changes nothing; the result becomes
  // const again on return.
  return FindSubkey(const_cast<HiveKey&>(key), name);
}

HiveKey& SubkeyOrAdd(HiveKey& key, std::u16string_view name) {
  if (HiveKey* child = FindSubkey(key, name)) return *child;
  key.subkeys.emplace_back().name = name;
  return key.subkeys.back();
}

HiveKey* FindPath(HiveKey& root, std::span<const std::u16string> path) {
  return FindPathIn(root, path);
}

const HiveKey* FindPath(const HiveKey& root, std::span<const std::u16string> path) {
  return FindPathIn(root, path);
}

RegNamedValue* FindValue(HiveKey& key, std::u16string_view name) {
  auto it = std::ranges::find_if(key.values,
                                 [&](const RegNamedValue& v) { return SameName(v.name, name); });
  return it == key.values.end() ? nullptr : &*it;
}

const RegNamedValue* FindValue(const HiveKey& key, std::u16string_view name) {
  return FindValue(const_cast<HiveKey&>(key), name);
}

HiveKey HiveFromJson(const json& doc) {
  HiveKey hive;
  FillKey(hive, doc, "root");
  return hive;
}

ordered_json HiveToJson(const HiveKey& hive) {
  return KeyToJson(hive, false);
}

// `from` wins where both hold a value, and what only `into` has stays. Denials are joined, so a
// merge can add one but not lift one: read in one and write in the other gives both.
void MergeHive(HiveKey& into, const HiveKey& from) {
  into.denied |= from.denied;
  for (const auto& v : from.values) {
    if (RegNamedValue* old = FindValue(into, v.name)) {
      old->value = v.value;
    } else {
      into.values.push_back(v);
    }
  }
  for (const auto& k : from.subkeys) {
    if (HiveKey* child = FindSubkey(into, k.name)) {
      MergeHive(*child, k);
    } else {
      // The key is new to `into`, so its whole subtree is copied as it stands.
      into.subkeys.push_back(k);
    }
  }
}

}  // namespace pexa::win::internal
