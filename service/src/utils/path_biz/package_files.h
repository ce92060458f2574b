#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The installer packages in the program's temporary folder: whether an open
// package may be used, and the clean-up of old packages before a download.
// Synchronous, any thread.
namespace tessel_vuder::utils::path_biz {

inline constexpr std::string_view kPackagePrefix = "PexaCloudDrive";
inline constexpr std::string_view kPackageExtension = "exe";

// Why the open file `fd` may not be used as a package or a partial download,
// or nothing when it may: a regular file of the running account with one link
// that neither group nor others may write. Checked on the descriptor, so the
// answer is about the file that is read and run, whatever its name names.
std::optional<std::string> unsafe_file_reason(int fd);

// Outcome of one clean-up.
struct RemoveFilesRes {
  bool listing_ok = false;
  std::vector<std::string> removed;  // file names, each in quoted form
  std::vector<std::string> failed;   // quoted file names and listing failures
};

// "(" + listing_ok + ", " + removed + ", " + failed + ")".
std::string debug_form(const RemoveFilesRes& res);

// Removes the installer packages and the partial downloads of packages
// ("PexaCloudDrive*.exe" and "PexaCloudDrive*.exe.tmp", regular files, links
// followed) directly in the temporary folder, sparing `exclude`. An entry
// that cannot be read or whose type cannot be read is reported in `failed`
// and the clean-up goes on with the next one.
// The other fresh temporary folders of the account in which no live process
// works (their exclusive lock is had) lose their packages and partial
// downloads too, and go when nothing else is left in them.
RemoveFilesRes remove_files_with_suffix(const std::optional<std::string>& exclude);

}  // namespace tessel_vuder::utils::path_biz
