#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The release description that the update server publishes as `latest.yml`:
// its records, the YAML reader and the JSON form sent to the desktop client.
// Plain values and pure functions, any thread.
namespace tessel_vuder::updater {

// One package file of a release.
struct UpdateFileInfo {
  std::optional<std::string> name;
  std::string url;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> blockMapSize;
  std::string sha512;
  std::optional<bool> isAdminRightsRequired;

  bool operator==(const UpdateFileInfo&) const = default;
};

// The staged-rollout share in the form in which it was read.
using StagingPercentage = std::variant<std::uint64_t, std::int64_t, double>;

struct UpdateInfo {
  std::string version;
  std::vector<UpdateFileInfo> files;
  // A plain file name (checked by the reader): the package's name in the
  // program's temporary folder.
  std::string path;
  std::string sha512;
  std::optional<std::string> releaseName;
  std::optional<std::string> releaseNotes;
  std::string releaseDate;
  std::optional<StagingPercentage> stagingPercentage;

  bool operator==(const UpdateInfo&) const = default;
};

// Reads a release description from YAML text. The error names the cause
// ("missing field", "duplicate field", "invalid type", "invalid value",
// "malformed YAML", "invalid file name in path") and where it was found.
std::expected<UpdateInfo, std::string> parse_update_info(std::string_view text);

// True when `name` is one plain file name: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

// The compact JSON form: the YAML keys in declaration order, absent values as
// null. Ill-formed UTF-8 in a text is written as U+FFFD.
std::string update_info_json(const UpdateInfo& info);

}  // namespace tessel_vuder::updater
