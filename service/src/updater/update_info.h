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
// "malformed YAML", "invalid file name in path", "too large") and where it
// was found. What it reads is bounded (kMaxFileEntries, kMaxValueBytes), so a
// small text whose aliases stand for a huge one is refused, not expanded.
std::expected<UpdateInfo, std::string> parse_update_info(std::string_view text);

// True when `name` is one plain file name: not empty, not "." or "..", and
// without "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

// True when `name` may be the package's file name: a plain file name without
// control characters that the clean-up of old packages knows
// ("PexaCloudDrive*.exe", letter case counting) and that is not the client's
// own image name, short enough for the name of its partial download (the
// name + ".tmp") to be a file name (kMaxPackageNameBytes). Nothing else the
// program keeps in its folder (the log folder, partial downloads) has such a
// name.
bool is_package_file_name(std::string_view name);

// The longest package file name, in bytes: its partial download's name (the
// name + ".tmp") must fit the 255 bytes of a file name.
inline constexpr std::size_t kMaxPackageNameBytes = 255 - 4;

// Bounds of what a release description may make the reader build: file
// entries, and the bytes of all the texts read (an alias counts each time it
// is read); a package size beyond the largest a Windows executable can be.
inline constexpr std::size_t kMaxFileEntries = 64;
inline constexpr std::size_t kMaxValueBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageSize = std::uint64_t{1} << 32;

// The compact JSON form: the YAML keys in declaration order, absent values as
// null. Ill-formed UTF-8 in a text is written as U+FFFD.
std::string update_info_json(const UpdateInfo& info);

}  // namespace tessel_vuder::updater
