#include "utils/path_biz/fresh_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "utils/path_biz.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;
namespace {

// The name pattern of the fresh folders of `name`: "<name>-<euid>-" and the six
// letters or digits mkdtemp puts in place of "XXXXXX".
bool is_fresh_folder_name(std::string_view entry, std::string_view name) {
  const std::string prefix = own_name(name) + "-";
  if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The folder `dir` opened and locked with `lock`, when no other process holds
// a lock that conflicts and it is still the private folder of that name (not
// removed by the process that held it exclusively before it let go).
std::optional<int> lock_folder(const fs::path& dir, int lock) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat by_fd {};
  struct stat by_name {};
  if (::flock(fd, lock | LOCK_NB) == 0 && ::fstat(fd, &by_fd) == 0 &&
      ::lstat(dir.c_str(), &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
      by_fd.st_ino == by_name.st_ino && by_fd.st_uid == ::geteuid() &&
      (by_fd.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return fd;
  }
  ::close(fd);
  return std::nullopt;
}

// The first fresh folder of `kind` in name order that the process may work
// in, shared with the live processes that work there, if any.
std::optional<FreshFolder> shared_fresh_folder(const fs::path& base, const PrivateFolder& kind) {
  std::optional<FreshFolder> found;
  for_each_fresh_folder(base, kind, fs::path(), LOCK_SH, [&found](const FreshFolder& folder) {
    found = folder;
    return false;
  });
  return found;
}

// Removes `folder` when it holds nothing (an empty "logs" aside) and no other
// live process works in it, and lets it go. The lock is changed in place, so a
// refused exclusive lock lets go of the shared one as well.
void let_go(const FreshFolder& folder) {
  if (::flock(folder.fd, LOCK_EX | LOCK_NB) == 0) remove_when_empty(folder.fd, folder.path);
  ::close(folder.fd);
}

// The fresh folders of this process, one per kind of folder and temporary
// folder, each held until the process ends or it stops passing the checks.
struct FreshFolders {
  std::mutex mutex;
  std::map<fs::path, FreshFolder> made;
};

FreshFolders& fresh_folders() {
  static auto* folders = new FreshFolders;  // used until the process ends
  return *folders;
}

// How often a folder just made is tried again when another process cleared
// it away before its lock was taken.
constexpr int kFreshFolderTries = 4;

}  // namespace

void for_each_fresh_folder(const fs::path& base, const PrivateFolder& kind, const fs::path& in_use,
                           int lock, const std::function<bool(const FreshFolder&)>& use) {
  std::set<std::string> names;  // in name order
  if (DIR* listing = ::opendir(base.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      if (is_fresh_folder_name(entry->d_name, kind.name)) names.emplace(entry->d_name);
    }
    ::closedir(listing);
  }
  for (const auto& name : names) {
    const fs::path dir = base / name;
    if (dir == in_use || checked_folder_reason(dir, kind.with_logs)) continue;
    if (auto fd = lock_folder(dir, lock); fd && !use({dir, *fd})) return;
  }
}

void remove_when_empty(int fd, const fs::path& dir) {
  (void)::unlinkat(fd, std::string(kLogFolderName).c_str(), AT_REMOVEDIR);
  (void)::rmdir(dir.c_str());
}

std::optional<fs::path> fresh_private_folder(const fs::path& base, const PrivateFolder& kind) {
  FreshFolders& folders = fresh_folders();
  std::lock_guard lock(folders.mutex);
  const fs::path key = base / kind.name;
  if (auto it = folders.made.find(key); it != folders.made.end()) {
    if (!checked_folder_reason(it->second.path, kind.with_logs)) return it->second.path;
    ::close(it->second.fd);
    folders.made.erase(it);
  }
  if (auto earlier = shared_fresh_folder(base, kind)) {
    folders.made[key] = *earlier;
    return earlier->path;
  }
  for (int tries = 0; tries < kFreshFolderTries; ++tries) {
    std::string pattern = (base / own_name(kind.name)).string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    const fs::path dir = pattern;
    if (unsafe_folder_reason(dir) || claim_folder(dir, kind.with_logs)) return std::nullopt;
    // Another process's clean-up may remove the empty folder before it is
    // locked.
    const auto fd = lock_folder(dir, LOCK_SH);
    if (!fd) continue;
    // Processes that start together may each have made one: all go on in the
    // first in name order, and the others go while they are empty.
    FreshFolder made{dir, *fd};
    if (auto first = shared_fresh_folder(base, kind); first && first->path != dir) {
      let_go(made);
      made = *first;
    } else if (first) {
      ::close(first->fd);
    }
    folders.made[key] = made;
    return made.path;
  }
  return std::nullopt;
}

void remove_empty_fresh_folders() {
  FreshFolders& folders = fresh_folders();
  std::lock_guard lock(folders.mutex);
  for (const auto& [key, folder] : folders.made) let_go(folder);
  folders.made.clear();
}

}  // namespace tessel_vuder::utils::path_biz
