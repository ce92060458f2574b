#include "utils/path_biz/package_files.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/path_biz/fresh_folders.h"
#include "utils/utf8.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = log_targets::kPathBiz;

// How many failed steps in a row end a listing of the temporary folder.
constexpr int kListingFailuresInARow = 8;

// The names the clean-up looks at: packages ("....exe") and the partial
// downloads of packages ("....exe.tmp"), letter case counting.
bool is_package_file_name(std::string_view name) {
  const std::string package = "." + std::string(kPackageExtension);
  const std::string partial = package + ".tmp";
  return (name.size() > package.size() && name.ends_with(package)) ||
         (name.size() > partial.size() && name.ends_with(partial));
}

// Removes the packages and partial downloads listed by `listing` from `dir`,
// sparing `exclude`, into `res`.
void remove_packages(DIR* listing, const fs::path& dir, const std::optional<std::string>& exclude,
                     RemoveFilesRes& res) {
  const auto entry_fail = [&res](int error) {
    const std::string reason = os_error_text(std::error_code(error, std::generic_category()));
    log::warn(kTarget, "[remove_files_with_suffix] entry_res err!!! reason: {}", reason);
    res.failed.push_back("entry_fail: " + reason);
  };
  // A failed step of the listing costs its entry only; a listing that
  // keeps failing in place is given up.
  int failures_in_a_row = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno == 0) break;
      entry_fail(errno);
      if (++failures_in_a_row == kListingFailuresInARow) break;
      continue;
    }
    failures_in_a_row = 0;
    const std::string raw_name = entry->d_name;
    if (!is_package_file_name(raw_name)) continue;
    const fs::path path = dir / raw_name;
    struct stat st {};
    if (::fstatat(::dirfd(listing), raw_name.c_str(), &st, 0) != 0) {
      // Gone since the listing, or a link to nothing: no file to remove.
      if (errno != ENOENT) entry_fail(errno);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const std::string name = utf8::to_lossy(raw_name);
    if (!name.starts_with(kPackagePrefix)) {
      log::debug(kTarget, "{}文件前缀不为{}，跳过删除!!!! {}", debug_str(name), kPackagePrefix,
                 debug_path(path));
      continue;
    }
    if (exclude && utf8::is_valid(raw_name) && raw_name == *exclude) {
      log::debug(kTarget, "命中目标文件，跳过删除!!!! {}", debug_path(path));
      continue;
    }
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
    if (!rm_ec) {
      log::info(kTarget, "文件移除success! {}", debug_path(path));
      res.removed.push_back(debug_str(name));
    } else {
      log::warn(kTarget, "文件移除fail! {} reason: {}", debug_path(path), os_error_text(rm_ec));
      res.failed.push_back(debug_str(name));
    }
  }
}

// The fresh temporary folders that earlier processes of the account left
// behind (no live process works in them: their exclusive lock is had): their
// packages and partial downloads go, and each folder goes when nothing else is
// left in it. Folders of live processes are never touched. One folder is
// opened, locked, cleared and closed before the next, so that no number of
// them runs out of descriptors.
void clear_earlier_fresh_folders(const fs::path& in_use, RemoveFilesRes& res) {
  const auto clear = [&res](const FreshFolder& earlier) {
    if (const int listing_fd = ::dup(earlier.fd); listing_fd >= 0) {
      if (DIR* listing = ::fdopendir(listing_fd)) {
        remove_packages(listing, earlier.path, std::nullopt, res);
        ::closedir(listing);
      } else {
        ::close(listing_fd);
      }
    }
    remove_when_empty(earlier.fd, earlier.path);
    if (!path_exists(earlier.path))
      log::info(kTarget, "[remove_files_with_suffix] earlier folder removed {}",
                debug_path(earlier.path));
    ::close(earlier.fd);
    return true;
  };
  // The folder in use lies in the temporary folder as resolved.
  for_each_fresh_folder(in_use.parent_path(), kTmpFolder, in_use, LOCK_EX, clear);
}

}  // namespace

std::optional<std::string> unsafe_file_reason(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error_text(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::nullopt;
}

std::string debug_form(const RemoveFilesRes& res) {
  return "(" + std::string(debug_bool(res.listing_ok)) + ", " + debug_list(res.removed) + ", " +
         debug_list(res.failed) + ")";
}

RemoveFilesRes remove_files_with_suffix(const std::optional<std::string>& exclude) {
  console::print_line("准备清除旧包~~~~");
  const auto start = clock::steady_now();
  const fs::path dir = get_tmp_dir();
  log::debug(kTarget, "[remove_files_with_suffix] read to read_dir  dir_path: {}  suffix {}",
             debug_path(dir), kPackageExtension);

  RemoveFilesRes res;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) {
    const std::string detail = os_error_text(std::error_code(errno, std::generic_category()));
    log::warn(kTarget, "[remove_files_with_suffix] read_dir_res is err!! detail: {}", detail);
    res.failed.push_back("read_dir_res is err!! detail: " + detail);
  } else {
    res.listing_ok = true;
    remove_packages(listing, dir, exclude, res);
    ::closedir(listing);
    clear_earlier_fresh_folders(dir, res);
  }

  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::steady_now() - start).count();
  log::info(kTarget, "清除旧包完成， used: {}ms, res: {} 排除文件名 {}", used, debug_form(res),
            debug_optional(exclude));
  return res;
}

}  // namespace tessel_vuder::utils::path_biz
