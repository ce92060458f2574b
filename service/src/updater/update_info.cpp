/*
 * Turns the YAML text of a release description into an UpdateInfo, and an UpdateInfo into JSON.
 * parse_update_info loads the whole text first and then walks the nodes: read_record matches the
 * keys against a table of Field entries, whose callbacks store each converted value in the record
 * being built. A problem found in the walk is thrown as ReadFail with its path and position, and
 * parse_update_info turns it into the returned error, so a half-filled record never gets out. The
 * walk also draws on a per-thread byte budget, which has to be refilled before each read.
 * update_info_json shares none of this state.
 */
#include "updater/update_info.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "utils/debug_fmt.h"

namespace tessel_vuder::updater {
namespace {

using YAML::Node;

// A read error on its way out of the walk; caught at the top.
struct ReadFail {
  std::string text;
};

[[noreturn]] void fail(const std::string& path, const Node& node, const std::string& what) {
  std::string text = path.empty() ? what : path + ": " + what;
  const YAML::Mark mark = node.Mark();
  if (!mark.is_null()) text += fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
  throw ReadFail{std::move(text)};
}

// Plain scalars are the untagged ones; quoted ones carry "!", explicit tags
// their own name. Only plain scalars are numbers, booleans or null.
bool is_plain(const Node& node) {
  return node.IsScalar() && node.Tag() == "?";
}

// The whole text has to match, so "12ab" is not an integer.
bool matches(const std::string& text, const std::regex& re) {
  return std::regex_match(text, re);
}

// The patterns of the YAML core schema.
const std::regex& int_re() {
  // Only the decimal form takes a sign, so a plain -0x10 is a string. A leading zero does not mean
  // octal: 010 is ten.
  static const std::regex re(R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)");
  return re;
}
const std::regex& float_re() {
  // This also matches plain integers such as 12, so callers that tell the two apart must try
  // int_re first.
  static const std::regex re(
      R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)");
  return re;
}
const std::regex& bool_re() {
  static const std::regex re(R"(true|True|TRUE|false|False|FALSE)");
  return re;
}
const std::regex& null_re() {
  static const std::regex re(R"(~|null|Null|NULL|)");
  return re;
}

// A quoted "null" is not plain and stays a string.
bool is_null(const Node& node) {
  return node.IsNull() || (is_plain(node) && matches(node.Scalar(), null_re()));
}

// How a value shows in an error: its kind and, for scalars, its text.
std::string unexpected(const Node& node) {
  // The null test comes first because a null may also be a plain scalar, which would otherwise be
  // reported as a string.
  if (is_null(node)) return "unit value";
  if (node.IsSequence()) return "sequence";
  if (node.IsMap()) return "map";
  const std::string& s = node.Scalar();
  if (is_plain(node)) {
    if (matches(s, bool_re())) return fmt::format("boolean `{}`", s);
    if (matches(s, int_re())) return fmt::format("integer `{}`", s);
    if (matches(s, float_re())) return fmt::format("floating point `{}`", s);
  }
  return fmt::format("string {}", utils::debug_str(s));
}

[[noreturn]] void invalid_type(const std::string& path, const Node& node,
                               std::string_view expected) {
  fail(path, node, fmt::format("invalid type: {}, expected {}", unexpected(node), expected));
}

// An integer text of the core schema as an unsigned number; none when it is
// negative or out of range.
std::optional<std::uint64_t> to_unsigned(const std::string& s) {
  // Expects a text that int_re matched. std::from_chars takes neither a base prefix nor a plus
  // sign, so both are cut off first: "0x1F" is read as "1F" in base 16 and gives 31.
  std::string_view digits = s;
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  } else if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  } else if (digits.starts_with('-')) {
    // "-0" is zero; any other negative number is out of range.
    if (digits.find_first_not_of('0', 1) != std::string_view::npos) return std::nullopt;
    return 0;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // 18446744073709551616, one more than 64 bits hold, ends here with an out-of-range error.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The bytes of texts one read may still take; every text read, an alias's
// included, is paid from it. Reads run on one thread at a time per call.
thread_local std::size_t t_value_budget = kMaxValueBytes;

// Takes every scalar but null, plain numbers and booleans included, and keeps it as written: a
// plain 1.10 gives the text "1.10", not the number 1.1.
std::string read_text(const std::string& path, const Node& node) {
  if (!node.IsScalar() || is_null(node)) invalid_type(path, node, "a string");
  const std::string& text = node.Scalar();
  // Tested before the subtraction, because the unsigned budget would wrap around to a huge value.
  // A text of exactly the remaining size still passes.
  if (text.size() > t_value_budget)
    fail(path, node, fmt::format("too large: the texts read exceed {} bytes", kMaxValueBytes));
  t_value_budget -= text.size();
  return text;
}

// A negative number, one beyond 64 bits, a quoted "12" and 5.0 all end in the same "invalid type"
// error.
std::uint64_t read_u64(const std::string& path, const Node& node) {
  if (is_plain(node) && matches(node.Scalar(), int_re())) {
    if (auto value = to_unsigned(node.Scalar())) return *value;
  }
  invalid_type(path, node, "u64");
}

bool read_bool(const std::string& path, const Node& node) {
  if (is_plain(node) && matches(node.Scalar(), bool_re())) {
    // bool_re admits only spellings of true and false, so the first letter decides.
    const char c = node.Scalar()[0];
    return c == 't' || c == 'T';
  }
  invalid_type(path, node, "a boolean");
}

// The variant's alternative follows the spelling: 25 is kept as uint64, -5 as int64 and 12.5 as
// double.
StagingPercentage read_number(const std::string& path, const Node& node) {
  if (is_plain(node)) {
    const std::string& s = node.Scalar();
    if (matches(s, int_re())) {
      if (auto u = to_unsigned(s)) return *u;
      // Reached by integers that to_unsigned refused; those from -1 down to the lowest int64 fit
      // here.
      std::int64_t i = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      if (ec == std::errc() && end == s.data() + s.size()) return i;
      // An integer beyond both ranges reads as the nearest floating-point number.
      return std::strtod(s.c_str(), nullptr);
    }
    if (matches(s, float_re())) {
      // YAML writes these values with a leading dot, which std::strtod does not understand, so
      // they are recognised by their letters. No finite number contains an "i" or "n".
      if (s.find("nan") != std::string::npos || s.find("NaN") != std::string::npos ||
          s.find("NAN") != std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
      if (s.find_first_of("iI") != std::string::npos)
        return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
      return std::strtod(s.c_str(), nullptr);
    }
  }
  invalid_type(path, node, "a number");
}

// One key of a record: whether it must be there, and how its value is stored.
struct Field {
  std::string_view key;
  bool required;
  // Called only with a non-null value; read_record deals with nulls itself, so a callback need not
  // test for them. `path` is the full path of the key.
  std::function<void(const std::string& path, const Node& value)> read;
};

// "files[0]" and "size" give "files[0].size"; at the root the key stands alone.
std::string join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Reads a record given as a map (keys by name, unknown ones skipped) or as a
// sequence of all its values in field order.
void read_record(const std::string& path, const Node& node, std::string_view record,
                 const std::vector<Field>& fields) {
  const std::string expected = fmt::format("struct {}", record);
  if (node.IsSequence()) {
    // The sequence form has no names to go by, so optional values need a place too: an
    // UpdateFileInfo takes six elements, with ~ where the name is absent.
    if (node.size() != fields.size())
      fail(path, node,
           fmt::format("invalid length {}, expected {} with {} elements", node.size(), expected,
                       fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Node value = node[i];
      const std::string at = join(path, fields[i].key);
      if (is_null(value)) {
        // A null leaves an optional member unset, just as a missing key does, but is an error for
        // a required one.
        if (fields[i].required) invalid_type(at, value, "a value");
        continue;
      }
      fields[i].read(at, value);
    }
    return;
  }
  // An empty YAML text arrives here as a null node and fails with "invalid type: unit value,
  // expected struct UpdateInfo".
  if (!node.IsMap()) invalid_type(path, node, expected);

  std::set<std::string_view> seen;
  for (auto it = node.begin(); it != node.end(); ++it) {
    const Node key = it->first;
    if (!key.IsScalar()) continue;
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const Field& f) { return f.key == key.Scalar(); });
    if (field == fields.end()) continue;
    // The key is recorded before its value is looked at, so a second `name` is refused even when
    // the first one was null. The views in `seen` point to the keys in `fields`, which outlive the
    // loop.
    if (!seen.insert(field->key).second)
      fail(path, key, fmt::format("duplicate field `{}`", field->key));
    const Node value = it->second;
    const std::string at = join(path, field->key);
    if (is_null(value)) {
      if (field->required) invalid_type(at, value, "a value");
      continue;
    }
    field->read(at, value);
  }
  // Runs after the whole map was read, so an error in a value that is present is reported before a
  // missing key. Of several missing keys, the first in field order is named.
  for (const Field& f : fields) {
    if (f.required && !seen.contains(f.key))
      fail(path, node, fmt::format("missing field `{}`", f.key));
  }
}

UpdateFileInfo read_file_info(const std::string& path, const Node& node) {
  // The callbacks hold `out` by reference. That is sound because read_record calls them before it
  // returns and does not keep them.
  UpdateFileInfo out;
  read_record(
      path, node, "UpdateFileInfo",
      {
          {"name", false, [&](auto& p, auto& v) { out.name = read_text(p, v); }},
          {"url", true, [&](auto& p, auto& v) { out.url = read_text(p, v); }},
          {"size", true,
           [&](auto& p, auto& v) {
             out.size = read_u64(p, v);
             // The bound itself is allowed: 4294967296 passes and 4294967297 fails.
             if (out.size > kMaxPackageSize)
               fail(p, v,
                    fmt::format("invalid value: integer `{}`, expected a package size of at "
                                "most {} bytes",
                                out.size, kMaxPackageSize));
           }},
          {"blockMapSize", false, [&](auto& p, auto& v) { out.blockMapSize = read_u64(p, v); }},
          {"sha512", true, [&](auto& p, auto& v) { out.sha512 = read_text(p, v); }},
          {"isAdminRightsRequired", false,
           [&](auto& p, auto& v) { out.isAdminRightsRequired = read_bool(p, v); }},
      });
  return out;
}

std::vector<UpdateFileInfo> read_files(const std::string& path, const Node& node) {
  if (!node.IsSequence()) invalid_type(path, node, "a sequence");
  // Counted before the first entry is read, so an oversized list costs no work: 64 entries pass,
  // 65 fail. An empty list is accepted.
  if (node.size() > kMaxFileEntries)
    fail(path, node, fmt::format("too large: more than {} entries", kMaxFileEntries));
  std::vector<UpdateFileInfo> files;
  for (std::size_t i = 0; i < node.size(); ++i)
    files.push_back(read_file_info(fmt::format("{}[{}]", path, i), node[i]));
  return files;
}

// Checks types and sizes only; whether `path` is an acceptable file name is tested by
// parse_update_info afterwards.
UpdateInfo read_update_info(const Node& node) {
  UpdateInfo out;
  read_record(
      "", node, "UpdateInfo",
      {
          {"version", true, [&](auto& p, auto& v) { out.version = read_text(p, v); }},
          {"files", true, [&](auto& p, auto& v) { out.files = read_files(p, v); }},
          {"path", true, [&](auto& p, auto& v) { out.path = read_text(p, v); }},
          {"sha512", true, [&](auto& p, auto& v) { out.sha512 = read_text(p, v); }},
          {"releaseName", false, [&](auto& p, auto& v) { out.releaseName = read_text(p, v); }},
          {"releaseNotes", false, [&](auto& p, auto& v) { out.releaseNotes = read_text(p, v); }},
          {"releaseDate", true, [&](auto& p, auto& v) { out.releaseDate = read_text(p, v); }},
          {"stagingPercentage", false,
           [&](auto& p, auto& v) { out.stagingPercentage = read_number(p, v); }},
      });
  return out;
}

// An absent value becomes JSON null, so its key still appears in the output.
template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

// The length 3 is given explicitly because the set contains a NUL; built from the bare literal,
// the view would end before it and a NUL in `name` would pass.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_package_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "PexaCloudDrive";
  constexpr std::string_view kSuffix = ".exe";
  constexpr std::string_view kClientImage = "PexaCloudDrive.exe";
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes of 0x80 and above are negative and would count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  // kPrefix followed directly by kSuffix is kClientImage, so the last test requires at least one
  // character between the two.
  return is_plain_file_name(name) && !control && name.size() <= kMaxPackageNameBytes &&
         name.starts_with(kPrefix) && name.ends_with(kSuffix) && name != kClientImage;
}

std::expected<UpdateInfo, std::string> parse_update_info(std::string_view text) {
  std::vector<Node> docs;
  try {
    // yaml-cpp lets an alias share the node of its anchor, so loading does not multiply the text;
    // the repeated cost arises in the walk, where the budget counts it.
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return std::unexpected(fmt::format("malformed YAML: {}", e.what()));
  }
  if (docs.size() > 1)
    return std::unexpected(std::string("malformed YAML: more than one document"));
  // An earlier read on this thread may have left the budget partly spent.
  t_value_budget = kMaxValueBytes;
  try {
    UpdateInfo info = read_update_info(docs.empty() ? Node() : docs.front());
    // Tested once the record is complete, so a missing field or wrong type anywhere is reported
    // before a bad name.
    if (!is_package_file_name(info.path))
      return std::unexpected("invalid file name in path: " + utils::debug_str(info.path));
    return info;
  } catch (const ReadFail& e) {
    return std::unexpected(e.text);
  } catch (const YAML::Exception& e) {
    return std::unexpected(fmt::format("malformed YAML: {}", e.what()));
  }
}

std::string update_info_json(const UpdateInfo& info) {
  // Created as an array explicitly, so that a release without files gives [] and not null.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const UpdateFileInfo& f : info.files) {
    files.push_back({
        {"name", optional_json(f.name)},
        {"url", f.url},
        {"size", f.size},
        {"blockMapSize", optional_json(f.blockMapSize)},
        {"sha512", f.sha512},
        {"isAdminRightsRequired", optional_json(f.isAdminRightsRequired)},
    });
  }
  nlohmann::ordered_json staging = nullptr;
  if (info.stagingPercentage) {
    std::visit(
        [&](auto v) {
          if constexpr (std::is_same_v<decltype(v), double>) {
            // JSON has no NaN or infinity, so .nan and .inf are written as null, like an absent
            // value.
            if (std::isfinite(v)) staging = v;
          } else {
            staging = v;
          }
        },
        *info.stagingPercentage);
  }
  const nlohmann::ordered_json out = {
      {"version", info.version},
      {"files", std::move(files)},
      {"path", info.path},
      {"sha512", info.sha512},
      {"releaseName", optional_json(info.releaseName)},
      {"releaseNotes", optional_json(info.releaseNotes)},
      {"releaseDate", info.releaseDate},
      {"stagingPercentage", std::move(staging)},
  };
  // The library's default handler throws on ill-formed UTF-8; `replace` keeps the dump from
  // failing on such a text.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tessel_vuder::updater
