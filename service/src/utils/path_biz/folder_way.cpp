#include "utils/path_biz/folder_way.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "utils/debug_fmt.h"
#include "utils/path_biz/folder_checks.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int error) {
  return os_error_text(std::error_code(error, std::generic_category()));
}

bool owned_by_root_or_account(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Why a folder on the way would let another account move one of the program's
// folders away after its check and put a folder or link of its own under its
// name: another account owns it, or group or others may write it without the
// sticky bit, which keeps each entry to its owner. Nothing when it is safe.
std::optional<std::string> unsafe_way_reason(const struct stat& st) {
  if (!owned_by_root_or_account(st)) return "owned by uid " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "writable by group or others without the sticky bit";
  return std::nullopt;
}

// One walk: the folder reached so far (it holds no link), the names still
// to take, and the links followed.
struct Walk {
  const fs::path& written;
  std::deque<fs::path> names;
  fs::path at;
  int links = 0;
};

// What a rule makes of a name: the walk goes on (nothing), or ends with the
// way or its refusal.
using Step = std::optional<std::expected<fs::path, Refusal>>;

Step enter_folder(Walk& walk, const fs::path& next, const struct stat& st) {
  if (auto why = unsafe_way_reason(st)) return std::unexpected(Refusal{next, *why});
  walk.at = next;
  return std::nullopt;
}

Step follow_link(Walk& walk, const fs::path& next, const struct stat& st) {
  if (!owned_by_root_or_account(st))
    return std::unexpected(Refusal{next, "a link owned by uid " + std::to_string(st.st_uid)});
  if (++walk.links > kMaxLinksOnTheWay)
    return std::unexpected(Refusal{walk.written, errno_text(ELOOP)});
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(Refusal{next, errno_text(errno)});
  if (static_cast<std::size_t>(n) == target.size())
    return std::unexpected(Refusal{next, errno_text(ENAMETOOLONG)});
  target.resize(static_cast<std::size_t>(n));
  const fs::path leads_to = target;
  if (leads_to.is_absolute()) walk.at = leads_to.root_path();  // the root has passed already
  const fs::path further = leads_to.relative_path();
  walk.names.insert(walk.names.begin(), further.begin(), further.end());
  return std::nullopt;
}

// A file on the way: nothing below it can be made, unless its owner puts a
// folder or link in its place.
Step end_at_file(Walk& walk, const fs::path& next, const struct stat& st) {
  if (!owned_by_root_or_account(st))
    return std::unexpected(Refusal{next, "owned by uid " + std::to_string(st.st_uid)});
  fs::path rest = next;
  for (const auto& later : walk.names) rest /= later;
  return rest;
}

// What a name on the way may be, one row a kind of entry; a missing name is
// made first and then taken by the row for what it is.
struct WayRule {
  bool (*is)(mode_t mode);
  Step (*take)(Walk& walk, const fs::path& next, const struct stat& st);
};

constexpr WayRule kWayRules[] = {
    {[](mode_t mode) { return S_ISDIR(mode); }, enter_folder},
    {[](mode_t mode) { return S_ISLNK(mode); }, follow_link},
    {[](mode_t) { return true; }, end_at_file},
};

// The name `next` looked up without following it; made 0700 (into `made`)
// when it is not there yet, by this process or by another meanwhile.
std::expected<struct stat, Refusal> look_up_or_make(const fs::path& next,
                                                    std::vector<fs::path>& made) {
  struct stat st {};
  if (::lstat(next.c_str(), &st) == 0) return st;
  if (errno != ENOENT) return std::unexpected(Refusal{next, errno_text(errno)});
  if (::mkdir(next.c_str(), kFolderMode) == 0)
    made.push_back(next);
  else if (errno != EEXIST)
    return std::unexpected(Refusal{next, errno_text(errno)});
  if (::lstat(next.c_str(), &st) != 0) return std::unexpected(Refusal{next, errno_text(errno)});
  return st;
}

std::expected<fs::path, Refusal> walk_the_way(const fs::path& written,
                                              std::vector<fs::path>& made) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(written, ec);
  if (ec) return std::unexpected(Refusal{written, os_error_text(ec)});
  const fs::path relative = absolute.relative_path();
  Walk walk{written, std::deque<fs::path>(relative.begin(), relative.end()),
            absolute.root_path()};
  struct stat root {};
  if (::lstat(walk.at.c_str(), &root) != 0)
    return std::unexpected(Refusal{walk.at, errno_text(errno)});
  if (auto why = unsafe_way_reason(root)) return std::unexpected(Refusal{walk.at, *why});
  while (!walk.names.empty()) {
    const fs::path name = walk.names.front();
    walk.names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {  // `at` holds no link: its parent is the folder above it
      walk.at = walk.at.parent_path();
      continue;
    }
    const fs::path next = walk.at / name;
    const auto st = look_up_or_make(next, made);
    if (!st) return std::unexpected(st.error());
    for (const auto& rule : kWayRules) {
      if (!rule.is(st->st_mode)) continue;
      if (auto end = rule.take(walk, next, *st)) return std::move(*end);
      break;
    }
  }
  return walk.at;
}

}  // namespace

std::expected<fs::path, Refusal> resolve_the_way(const fs::path& written) {
  std::vector<fs::path> made;
  auto way = walk_the_way(written, made);
  if (!way) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
  }
  return way;
}

}  // namespace tessel_vuder::utils::path_biz
