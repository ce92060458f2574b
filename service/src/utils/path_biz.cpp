#include "utils/path_biz.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/utf8.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = log_targets::kPathBiz;

// The account's temporary folder on the platform this program was made for is
// private to the account; /tmp is not, so the folders made here are 0700.
constexpr mode_t kFolderMode = 0700;

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Creates `p` with every missing parent, each with mode 0700.
bool create_folders(const fs::path& p) {
  fs::path current;
  for (const auto& part : p) {
    current /= part;
    if (::mkdir(current.c_str(), kFolderMode) == 0) continue;
    if (errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why `p` cannot serve as one of the program's folders, or nothing when it
// can: a real folder (not a link), owned by the running account, that neither
// group nor others may write. Another account that made the folder first on a
// shared temporary folder could otherwise read the packages and the logs, or
// plant links in them.
std::optional<std::string> unsafe_folder_reason(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0)
    return os_error_text(std::error_code(errno, std::generic_category()));
  if (S_ISLNK(st.st_mode)) return "a link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::nullopt;
}

// One of the program's private folders under the system temporary folder.
struct PrivateFolder {
  std::string_view name;
  bool with_logs;           // its "logs", when present, has to pass the checks too
  std::string_view caller;  // names the warning lines
};

constexpr PrivateFolder kTmpFolder{kTmpFolderName, true, "get_tmp_dir"};

// "<name>-<euid>": the name used when `name` belongs to someone else or is
// not private.
std::string own_name(std::string_view name) {
  return std::string(name) + "-" + std::to_string(static_cast<unsigned>(::geteuid()));
}

// Why `dir` (and its "logs" when `with_logs` and present) cannot be used, or
// nothing when it can.
std::optional<std::string> checked_folder_reason(const fs::path& dir, bool with_logs) {
  if (auto reason = unsafe_folder_reason(dir)) return reason;
  if (!with_logs) return std::nullopt;
  const fs::path logs = dir / kLogFolderName;
  if (!path_exists(logs)) return std::nullopt;
  if (auto reason = unsafe_folder_reason(logs)) return "logs " + *reason;
  return std::nullopt;
}

// The folder `dir` made when missing, or the reason it cannot be used.
std::optional<std::string> claim_folder(const fs::path& dir, bool with_logs) {
  if (!path_exists(dir) && !create_folders(dir)) {
    return os_error_text(std::error_code(errno, std::generic_category()));
  }
  return checked_folder_reason(dir, with_logs);
}

// The program's fresh folders are shared, as the folders of fixed names are,
// by the live processes of the account that work in them: each holds a shared
// lock on the open folder for as long as it lives. The exclusive lock is
// taken only to clear a folder or remove it, so a process clears or removes
// only a folder that no live process holds, and never touches the files of a
// live process.
struct FreshFolder {
  fs::path path;
  int fd = -1;  // the open folder, locked
};

// The name pattern of the fresh folders of `name`: "<name>-<euid>-" and the six
// letters or digits mkdtemp puts in place of "XXXXXX".
bool is_fresh_folder_name(std::string_view entry, std::string_view name) {
  const std::string prefix = own_name(name) + "-";
  if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix)) return false;
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The folder `dir` opened and locked with `lock` (LOCK_SH to work in it,
// LOCK_EX to clear or remove it), when no other process holds a lock that
// conflicts and it is still the private folder of that name (not removed by
// the process that held it exclusively before it let go).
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

// Hands `use` each fresh folder of `kind` in `base` other than `in_use` that
// passes the checks of the program's folders, locked with `lock`, in name
// order, one at a time: `use` owns the open folder (it closes or keeps it) and
// answers whether to go on. One folder is open at a time, however many there
// are.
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

// Removes `dir`'s "logs" and then `dir` itself, each only when it is empty.
void remove_when_empty(int fd, const fs::path& dir) {
  (void)::unlinkat(fd, std::string(kLogFolderName).c_str(), AT_REMOVEDIR);
  (void)::rmdir(dir.c_str());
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

// A folder of a name nobody can guess (mode 0700 from its creation), one per
// kind of folder and temporary folder, shared by the live processes of the
// account: the first earlier fresh folder in name order, whether a live
// process works in it or its process has ended, else one made now; made again
// when it no longer passes the checks of the program's folders; none when no
// folder can be had.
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

// A folder on the way to the temporary folder that cannot be used, and why.
struct Refusal {
  fs::path folder;
  std::string reason;
};

// Why a folder on the way to the temporary folder would let another account
// move one of the program's folders away after its check and put a folder or
// link of its own under its name: another account owns it, or group or
// others may write it without the sticky bit, which keeps each entry to its
// owner. Nothing when it is safe.
std::optional<std::string> unsafe_way_reason(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return "owned by uid " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "writable by group or others without the sticky bit";
  return std::nullopt;
}

// The most links a walk of the way follows, as many as the kernel follows
// for one path.
constexpr int kMaxLinksOnTheWay = 40;

std::string errno_text(int error) {
  return os_error_text(std::error_code(error, std::generic_category()));
}

// The temporary folder `written` with every link on the way resolved, walked
// from the root one name at a time without letting the kernel follow a link:
// each folder passes unsafe_way_reason() before the walk looks into it, and a
// link counts only where it is owned by root or the running account (the
// folder that holds it has passed), at most kMaxLinksOnTheWay of them. Every
// later path is made from the answer, so that no link on the way is followed
// again: what was checked is what is used. Folders not there yet are made
// 0700 as the walk reaches them (each one into `made`) and then checked like
// the others; a name that cannot be looked up or made refuses the way. Below
// a file of root's or the running account's the rest is kept as written:
// every use of it fails as it would for `written`.
std::expected<fs::path, Refusal> walk_the_way(const fs::path& written,
                                              std::vector<fs::path>& made) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(written, ec);
  if (ec) return std::unexpected(Refusal{written, os_error_text(ec)});
  const fs::path relative = absolute.relative_path();
  std::deque<fs::path> names(relative.begin(), relative.end());
  fs::path at = absolute.root_path();
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) return std::unexpected(Refusal{at, errno_text(errno)});
  if (auto why = unsafe_way_reason(st)) return std::unexpected(Refusal{at, *why});
  int links = 0;
  while (!names.empty()) {
    const fs::path name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {  // `at` holds no link: its parent is the folder above it
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / name;
    if (::lstat(next.c_str(), &st) != 0) {
      // Not there yet: made now (by this process, or by another meanwhile)
      // and then checked as it is.
      if (errno != ENOENT) return std::unexpected(Refusal{next, errno_text(errno)});
      if (::mkdir(next.c_str(), kFolderMode) == 0)
        made.push_back(next);
      else if (errno != EEXIST)
        return std::unexpected(Refusal{next, errno_text(errno)});
      if (::lstat(next.c_str(), &st) != 0) return std::unexpected(Refusal{next, errno_text(errno)});
    }
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      // A file on the way: nothing below it can be made, unless its owner
      // puts a folder or link in its place.
      if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return std::unexpected(Refusal{next, "owned by uid " + std::to_string(st.st_uid)});
      fs::path rest = next;
      for (const auto& later : names) rest /= later;
      return rest;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (auto why = unsafe_way_reason(st)) return std::unexpected(Refusal{next, *why});
      at = next;
      continue;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
      return std::unexpected(Refusal{next, "a link owned by uid " + std::to_string(st.st_uid)});
    if (++links > kMaxLinksOnTheWay) return std::unexpected(Refusal{written, errno_text(ELOOP)});
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(Refusal{next, errno_text(errno)});
    if (static_cast<std::size_t>(n) == target.size())
      return std::unexpected(Refusal{next, errno_text(ENAMETOOLONG)});
    target.resize(static_cast<std::size_t>(n));
    const fs::path leads_to = target;
    if (leads_to.is_absolute()) at = leads_to.root_path();  // the root has passed already
    const fs::path further = leads_to.relative_path();
    names.insert(names.begin(), further.begin(), further.end());
  }
  return at;
}

// The way to the temporary folder, as walk_the_way() gives it; a refused way
// leaves none of the folders the walk made (those another process has put
// something in since stay theirs).
std::expected<fs::path, Refusal> resolve_the_way(const fs::path& written) {
  std::vector<fs::path> made;
  auto way = walk_the_way(written, made);
  if (!way) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
  }
  return way;
}

// A folder is refused (with no private folder left: `used` empty) or
// replaced by `used`: one warning line per refused folder and process once a
// logger can take it, as every file operation asks for the folder again.
// Without a logger no log file exists, so a refusal that leaves no folder at
// all goes to standard error instead, once per folder and process, so that
// the run's end has its reason.
void report_fallback(std::string_view caller, const fs::path& refused, const std::string& reason,
                     const fs::path& used) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, fs::path>> reported;
  static std::set<std::pair<std::string, fs::path>> printed;
  const bool logged = log::enabled(log::Level::Warn);
  if (!logged && !used.empty()) return;
  {
    std::lock_guard lock(mutex);
    if (!(logged ? reported : printed).emplace(caller, refused).second) return;
  }
  if (!used.empty()) {
    log::warn(kTarget, "[{}] {} cannot be used ({}), using {}", caller, debug_path(refused), reason,
              debug_path(used));
    return;
  }
  const std::string line =
      fmt::format("[{}] {} cannot be used ({}), and no private folder can be made", caller,
                  debug_path(refused), reason);
  if (logged)
    log::warn(kTarget, "{}", line);
  else
    console::print_err(line + "\n");
}

// The system temporary folder, its way resolved, / kind.name when it passes
// the checks, else the account's own name for it, else a fresh folder; the
// empty path when none can be had.
fs::path private_folder(const PrivateFolder& kind) {
  const auto way = resolve_the_way(system_temp_dir());
  if (!way) {
    report_fallback(kind.caller, way.error().folder, way.error().reason, fs::path());
    return fs::path();
  }
  const fs::path& base = *way;
  const fs::path dir = base / kind.name;
  const auto reason = claim_folder(dir, kind.with_logs);
  if (!reason) return dir;
  const fs::path fallback = base / own_name(kind.name);
  const auto fallback_reason = claim_folder(fallback, kind.with_logs);
  if (!fallback_reason) {
    report_fallback(kind.caller, dir, *reason, fallback);
    return fallback;
  }
  // Both names taken: a folder of a name nobody can guess, never the shared
  // temporary folder itself, which every account may write.
  const auto fresh = fresh_private_folder(base, kind);
  report_fallback(kind.caller, dir, *reason, fresh.value_or(fs::path()));
  report_fallback(kind.caller, fallback, *fallback_reason, fresh.value_or(fs::path()));
  return fresh.value_or(fs::path());
}

}  // namespace

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (!ec) return p;
  // The platform check refused the folder (not a folder, missing): the setting
  // is taken as it is, as the account's temporary folder would be.
  const char* env = std::getenv("TMPDIR");
  return env && *env ? fs::path(env) : fs::path("/tmp");
}

fs::path fallback_tmp_dir() {
  return system_temp_dir() / own_name(kTmpFolderName);
}

fs::path get_tmp_dir() {
  return private_folder(kTmpFolder);
}

fs::path get_private_dir(std::string_view name) {
  return private_folder({name, false, "get_private_dir"});
}

fs::path get_tmp_path(std::string_view name) {
  const fs::path dir = get_tmp_dir();
  return dir.empty() ? dir : dir / name;
}

fs::path get_log_path(std::string_view name) {
  const fs::path tmp = get_tmp_dir();
  if (tmp.empty()) return tmp;
  fs::path dir = tmp / kLogFolderName;
  if (!path_exists(dir) && !create_folders(dir)) dir = tmp;
  // The private folder's own log folder was checked with it; one made just
  // now is checked as well.
  if (dir != tmp && unsafe_folder_reason(dir)) dir = tmp;
  return dir / name;
}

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

namespace {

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

void remove_empty_fresh_folders() {
  FreshFolders& folders = fresh_folders();
  std::lock_guard lock(folders.mutex);
  for (const auto& [key, folder] : folders.made) let_go(folder);
  folders.made.clear();
}

}  // namespace tessel_vuder::utils::path_biz
