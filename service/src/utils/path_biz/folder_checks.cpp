/*
 * Makes a private folder when it is missing and decides whether it may be used. claim_folder
 * creates the folder only if nothing has its name, then checked_folder_reason applies
 * unsafe_folder_reason to it and, on request, to its log folder. An empty optional means accepted,
 * a text says why not.
 */
#include "utils/path_biz/folder_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "utils/debug_fmt.h"
#include "utils/path_biz.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool create_folders(const fs::path& p) {
  fs::path current;
  for (const auto& part : p) {
    current /= part;
    if (::mkdir(current.c_str(), kFolderMode) == 0) continue;
    // A name already taken, even by a file, passes here; the stat below, which follows links,
    // settles whether the whole path is a folder.
    if (errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string own_name(std::string_view name) {
  return std::string(name) + "-" + std::to_string(static_cast<unsigned>(::geteuid()));
}

std::optional<std::string> unsafe_folder_reason(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0)
    return os_error_text(std::error_code(errno, std::generic_category()));
  if (S_ISLNK(st.st_mode)) return "a link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  // Only write bits count: 0755 & 0022 is 0 and passes, 0775 leaves 0020 and is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::nullopt;
}

std::optional<std::string> checked_folder_reason(const fs::path& dir, bool with_logs) {
  if (auto reason = unsafe_folder_reason(dir)) return reason;
  if (!with_logs) return std::nullopt;
  const fs::path logs = dir / kLogFolderName;
  if (!path_exists(logs)) return std::nullopt;
  if (auto reason = unsafe_folder_reason(logs)) return "logs " + *reason;
  return std::nullopt;
}

std::optional<std::string> claim_folder(const fs::path& dir, bool with_logs) {
  if (!path_exists(dir) && !create_folders(dir)) {
    return os_error_text(std::error_code(errno, std::generic_category()));
  }
  // Needed after creation too, as create_folders also accepts a folder another process made first.
  return checked_folder_reason(dir, with_logs);
}

}  // namespace tessel_vuder::utils::path_biz
