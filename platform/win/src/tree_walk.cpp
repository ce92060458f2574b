// The walk of a change handle's folders: each folder opened relative to the
// one above it (never through a link), watched through its descriptor,
// listed, and its files and sub-folders reported when the walk is for
// changes.

#include "tree_walk.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <unordered_set>

#include "pexa/win/change_record_kinds.h"
#include "pexa/win/last_error.h"

namespace pexa::win::dirchange {

namespace {

// Whether a listed entry is a real folder (a link to one is not); file
// systems that leave the type unknown in listings are asked directly.
bool IsFolderEntry(DIR* listing, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Opens the folder `rel` below the root (the root when empty) for listing,
// from the root the handle was opened on (the root's path may be a link;
// it must still lead to that folder), following no link below it: a link
// put in place of a folder never leads out of the tree. (The root's
// descriptor is not kept: an open descriptor would keep the kernel from
// telling the root's deletion.) A path longer than an open takes is opened
// a run of components at a time, each relative to the folder opened
// before. -1 with errno.
int TreeWalk::OpenFolder(const std::string& rel) const {
  const int rootFd = services_.openAt(AT_FDCWD, root_.path.c_str(), kFolderOpen);
  struct stat st {};
  if (rootFd >= 0 && (fstat(rootFd, &st) != 0 || std::pair<std::uint64_t, std::uint64_t>(
                                                     st.st_dev, st.st_ino) != root_.identity)) {
    ::close(rootFd);
    errno = ENOENT;  // the path leads elsewhere now
    return -1;
  }
  if (rootFd < 0 || rel.empty()) return rootFd;
  int fd = rootFd;
  std::size_t start = 0;
  while (fd >= 0 && start < rel.size()) {
    std::size_t end = rel.size();
    if (end - start >= kLongestOpenPath) {
      end = rel.rfind('/', start + kLongestOpenPath);
      if (end == std::string::npos || end <= start) {
        ::close(fd);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    const int next = OpenBelow(fd, rel.substr(start, end - start));
    const int e = errno;
    ::close(fd);
    errno = e;
    fd = next;
    start = end + 1;
  }
  return fd;
}

// The folder `rel` below the folder open as `dir`, no component a link.
int TreeWalk::OpenBelow(int dir, const std::string& rel) const {
  const int fd =
      services_.openAt2(dir, rel.c_str(), kFolderOpen, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
  // A kernel without openat2, or a system-call filter that refuses it: a
  // component at a time.
  int at = dir;
  for (std::size_t start = 0; at >= 0 && start <= rel.size();) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    const int next =
        services_.openAt(at, rel.substr(start, slash - start).c_str(), kFolderOpen | O_NOFOLLOW);
    const int e = errno;
    if (at != dir) ::close(at);
    errno = e;
    at = next;
    start = slash + 1;
  }
  return at;
}

// A folder that could not be opened for listing: gone or not a folder any
// more is nothing to tell; anything else is named in a notice, once.
void TreeWalk::Unopenable(const std::string& rel, int e) {
  if (e == ENOENT || e == ENOTDIR || e == ELOOP) return;
  if (e == EMFILE || e == ENFILE) retry_.Wait(rel, LimitRetry::kRetried);
  if (!retry_.Wait(rel, LimitRetry::kDenied)) return;
  const WinError code = WinErrorFromErrno(e);
  notices_.push_back({code, "Cannot watch " + root_.Full(rel) + ": " + SystemMessage(code),
                      std::string(change_record_kind::kUnwatched)});
}

// Whether the entry `rel` of the folder listed as `listing` still leads to
// what it led to when its folder was given up (`was`): then a file whose
// size or status changed since is told as modified. Otherwise it is told
// removed, and is new.
bool TreeWalk::StillKnown(DIR* listing, const std::string& rel, const LimitRetry::KnownEntry& was,
                          std::vector<Change>& changed) {
  const std::size_t slash = rel.rfind('/');
  const char* name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  struct stat st {};
  if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const LimitRetry::KnownEntry now = LimitRetry::KnownEntry::Of(st);
    if (now.inode == was.inode && now.isDir == was.isDir) {
      if (!now.isDir && (now.size != was.size || now.changed != was.changed)) {
        changed.push_back({notify::kActionModified, false, rel});
      }
      return true;
    }
  }
  changed.push_back({notify::kActionRemoved, was.isDir, rel});
  return false;
}

// Watches the folder open as `fd`, at `node`, through the descriptor: the
// watch is on the very folder that is listed, whatever its path has become
// and however long it is. Known when the folder was watched at this path
// already.
TreeWalk::Watched TreeWalk::AddWatch(int ifd, int fd, FolderTree::Node* node) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int wd = services_.addWatch(ifd, proc, mask_ & ~IN_DONT_FOLLOW);
  if (wd < 0 && errno == ENOENT) {  // no /proc: by path, where one can name it
    const std::string full = root_.Full(FolderTree::Path(node));
    if (full.size() < kLongestOpenPath) wd = services_.addWatch(ifd, full.c_str(), mask_);
  }
  if (wd < 0) {
    const int e = errno;
    if (e == ENOSPC || e == ENOMEM) {
      retry_.Wait(FolderTree::Path(node), LimitRetry::kOverLimit);
      return Watched::OverLimit;
    }
    Unopenable(FolderTree::Path(node), e);
    return Watched::Failed;
  }
  FolderTree::Node* before = folders_.Place(wd, node);
  // Watched elsewhere before (moved meanwhile): the node it leaves may go.
  // Not one above this node, which the walk is in.
  if (before != nullptr && before != node && !FolderTree::Within(node, before)) {
    folders_.Prune(before);
  }
  // Watched: it waits for nothing, whatever it waited for.
  retry_.Watched(FolderTree::Path(node));
  hooks_.watched(wd);
  return before == node ? Watched::Known : Watched::New;
}

// Watches `rel` and every real folder below it; the folders below and the
// files found in each watched folder are found when `report`.
// A folder the watch limit leaves out reports nothing of what it holds:
// that comes once it is watched late. `late`: a walk of a folder left out
// before, which ends where the limit is met again (`limitMet`),
// leaving what it had not reached to the next retry.
TreeWalk::Found TreeWalk::Walk(int ifd, const std::string& rel, bool report, bool late) {
  const int fd = OpenFolder(rel);
  if (fd < 0) {
    const int e = errno;
    retry_.Drop(rel, LimitRetry::kOverLimit);  // gone (or moved on) while it was not watched
    Unopenable(rel, e);
    return {};
  }
  return WalkFrom(ifd, fd, rel, folders_.At(rel, true), report, true, late);
}

// Walk, for the folder open as `fd` (taken over), at `rel` and `node`,
// watched first when `watchFirst`. Depth first, every folder opened
// relative to its parent; each folder is listed whole when it is entered.
// The descriptors of the first kHeldLevels levels stay open while the
// walk is below them; a deeper folder's is closed while the walk is in one
// of its sub-folders, and opened again from that sub-folder (or by its
// path) for the next one. So a deep tree costs per folder what a shallow
// one does, in time, descriptors and memory. A folder that cannot be
// opened or listed for want of descriptors is put off until the walk is
// done, and named in a notice when it fails again.
TreeWalk::Found TreeWalk::WalkFrom(int ifd, int fd, const std::string& rel, FolderTree::Node* node,
                                   bool report, bool watchFirst, bool late) {
  constexpr std::size_t kHeldLevels = 16;
  struct Level {
    int fd;  // -1 while the walk is below it (deeper than kHeldLevels)
    FolderTree::Node* node;
    std::size_t pathLength;  // its path: the first pathLength bytes of `path`
    dev_t device;
    ino_t inode;
    std::vector<std::string> subs;
    bool quiet;  // left out at the limit: so is every folder below it
    std::size_t next = 0;
  };
  const bool files = report && reportsFiles_;
  Found found;
  bool& limitMet = found.limitMet;
  std::vector<Level> levels;
  std::string path = rel;          // of the folder entered, or of the top level
  std::vector<std::string> later;  // out of descriptors: opened once the walk is done
  const auto putOff = [&](int e) {
    if ((e == EMFILE || e == ENFILE) && !levels.empty()) {
      later.push_back(path);
    } else {
      Unopenable(path, e);
    }
  };
  // Whether the folder open as `dirFd`, at `path`, became a level.
  const auto enter = [&](int dirFd, FolderTree::Node* dirNode, bool watch) {
    // Below a folder left out at the limit none is watched: the late walk
    // of that folder walks them, each reported once, after its folder. (One
    // watched meanwhile would report its files before its own add, and be
    // left out of that walk.)
    const bool quietAbove = !levels.empty() && levels.back().quiet;
    Watched watched = Watched::New;
    if (quietAbove) {
      retry_.Wait(path, LimitRetry::kOverLimit);
      watched = Watched::OverLimit;
    } else if (watch) {
      watched = AddWatch(ifd, dirFd, dirNode);
    }
    // A walk for changes (`report`) leaves out a sub-folder watched at its
    // path already: the walk that watched it went through it, and what was
    // made in it since has changes of its own. A chain of folders made one
    // in another then costs one walk, not one per level.
    if (watched == Watched::Known && report && !levels.empty()) {
      ::close(dirFd);
      return false;
    }
    if (watched == Watched::OverLimit && late) {
      ::close(dirFd);
      limitMet = true;
      return false;
    }
    // Left out at the limit: listed only for the sub-folders, each tried
    // (and counted) in turn.
    const bool quiet = watched == Watched::OverLimit;
    struct stat opened {};
    fstat(dirFd, &opened);
    const int listFd = dup(dirFd);
    DIR* d = listFd < 0 ? nullptr : fdopendir(listFd);
    if (d == nullptr) {
      const int e = errno;
      if (listFd >= 0) ::close(listFd);
      ::close(dirFd);
      putOff(e);
      return false;
    }
    Level level{dirFd, dirNode, path.size(), opened.st_dev, opened.st_ino, {}, quiet};
    // A folder whose watch was given up to the other handle of the watch
    // (the folder walked, or one below it): what it held then was reported
    // already, and what changed in it since has no event of its own. So it
    // is told from what was known: a name gone as a removal, a name that
    // leads to another file or folder now as a removal (and an add, as any
    // new name), a file written as a modification; the rest is not reported
    // again. A walk that reports nothing (of a folder renamed in, whose new
    // name brings a walk of its own) still tells the removals and
    // modifications. Left out again, it keeps what was known for its retry.
    LimitRetry::Known known =
        quiet ? LimitRetry::Known() : retry_.TakeKnown(path, {opened.st_dev, opened.st_ino});
    while (const dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool reported = false;
      if (!known.empty()) {
        if (const auto was = known.find(std::string(name)); was != known.end()) {
          reported = StillKnown(d, Join(path, name), was->second, found.changed);
          known.erase(was);
        }
      }
      if (!IsFolderEntry(d, e)) {
        // A file made before this watch existed has no event of its own
        // on this handle; the other handle's walk of the folder may come
        // before this watch, so the listing reports it here. It may have
        // been made after changes elsewhere that the kernel still holds
        // for this drain, so it is queued after them, at the drain's end.
        if (files && !quiet && !reported) {
          found.files.push_back({notify::kActionAdded, false, Join(path, name)});
        }
        continue;
      }
      if (report && !quiet && !reported) {
        found.folders.push_back({notify::kActionAdded, true, Join(path, name)});
      }
      level.subs.emplace_back(name);
    }
    closedir(d);
    if (!known.empty()) {  // gone since
      std::vector<std::pair<std::string, bool>> gone;
      for (const auto& [name, was] : known) gone.emplace_back(name, was.isDir);
      std::sort(gone.begin(), gone.end());
      for (const auto& [name, isDir] : gone) {
        found.changed.push_back({notify::kActionRemoved, isDir, Join(path, name)});
      }
    }
    levels.push_back(std::move(level));
    return true;
  };
  // The level on top again, after the walk of one of its sub-folders (open
  // as `subFd`), when its descriptor was closed: from the sub-folder's
  // "..", which leads to it whatever the levels above were renamed to; else
  // (the sub-folder moved away) a component at a time from the deepest
  // level still open, following no link, each level's device and inode
  // checked. When neither leads to it, the sub-folders it has left are
  // named in notices.
  const auto reopen = [&](std::size_t index, int subFd) {
    Level& level = levels[index];
    struct stat st {};
    const auto same = [&](int fd2, const Level& l) {
      return fd2 >= 0 && fstat(fd2, &st) == 0 && st.st_dev == l.device && st.st_ino == l.inode;
    };
    int again = subFd >= 0 ? services_.openAt(subFd, "..", kFolderOpen) : -1;
    int e = again < 0 ? errno : 0;
    if (!same(again, level)) {
      if (again >= 0) ::close(again);
      std::size_t held = index;
      while (held > 0 && levels[held].fd < 0) --held;
      again = levels[held].fd >= 0 ? dup(levels[held].fd) : -1;
      e = again < 0 ? errno : 0;
      for (std::size_t k = held + 1; again >= 0 && k <= index; ++k) {
        const int next =
            services_.openAt(again, levels[k].node->name.c_str(), kFolderOpen | O_NOFOLLOW);
        e = next < 0 ? errno : 0;
        ::close(again);
        again = next;
        if (!same(again, levels[k])) {
          if (again >= 0) ::close(again);
          again = -1;
        }
      }
    }
    if (again < 0) {
      // Out of descriptors, the sub-folders left are put off; else the
      // level is named in one notice, and they are tried again each second
      // with the other folders left out (by then the path leads to them, or
      // their rename has given them a new one).
      const std::string levelPath = path.substr(0, level.pathLength);
      const bool descriptors = e == EMFILE || e == ENFILE;
      if (!descriptors && level.next < level.subs.size()) {
        const WinError code = WinErrorFromErrno(e == 0 ? ENOENT : e);
        notices_.push_back({code,
                            "Cannot watch " + root_.Full(levelPath) + ": " + SystemMessage(code),
                            std::string(change_record_kind::kUnwatched)});
      }
      for (; level.next < level.subs.size(); ++level.next) {
        const std::string sub = Join(levelPath, level.subs[level.next]);
        if (descriptors) {
          later.push_back(sub);
        } else {
          retry_.Wait(sub, LimitRetry::kRetried);
        }
      }
    }
    level.fd = again;
  };
  // Whether a level, open as `levelFd`, left the tree while it was walked:
  // its ".." is no longer the level above (`parent`), and climbing on from
  // it meets the top of its file system before the root. (A level renamed
  // inside the tree is walked on: its rename gives it its new path.)
  const auto leftTree = [&](int levelFd, const Level& parent) {
    struct stat up {};
    if (fstatat(levelFd, "..", &up, 0) != 0 ||
        (up.st_dev == parent.device && up.st_ino == parent.inode)) {
      return false;
    }
    int at = services_.openAt(levelFd, "..", kFolderOpen);
    bool left = false;
    for (int steps = 0; at >= 0 && steps < 4096; ++steps) {
      struct stat here {};
      if (fstat(at, &here) != 0 ||
          std::pair<std::uint64_t, std::uint64_t>(here.st_dev, here.st_ino) == root_.identity) {
        break;
      }
      const int next = services_.openAt(at, "..", kFolderOpen);
      struct stat above {};
      left = next >= 0 && fstat(next, &above) == 0 && above.st_dev == here.st_dev &&
             above.st_ino == here.st_ino;
      ::close(at);
      at = next;
      if (left) break;
    }
    if (at >= 0) ::close(at);
    return left;
  };
  std::vector<std::string> outside;  // levels that left the tree, dropped once the walk is done
  enter(fd, node, watchFirst);
  while (!levels.empty()) {
    if (limitMet) {
      // The limit holds again: the folders not reached yet are left out
      // with the rest, and walked when they are watched late.
      for (Level& level : levels) {
        const std::string levelPath = path.substr(0, level.pathLength);
        for (; level.next < level.subs.size(); ++level.next) {
          retry_.Wait(Join(levelPath, level.subs[level.next]), LimitRetry::kOverLimit);
        }
        if (level.fd >= 0) ::close(level.fd);
      }
      levels.clear();
      break;
    }
    Level& top = levels.back();
    path.resize(top.pathLength);
    if (top.next == top.subs.size()) {
      const int doneFd = top.fd;
      FolderTree::Node* doneNode = top.node;
      levels.pop_back();
      const bool left = !levels.empty() && doneFd >= 0 && leftTree(doneFd, levels.back());
      if (left) outside.push_back(path);
      // Reopened also when none of its sub-folders is left: its ".." is
      // the way back to the level above.
      if (!levels.empty() && levels.back().fd < 0) {
        path.resize(levels.back().pathLength);
        reopen(levels.size() - 1, doneFd);
      }
      if (doneFd >= 0) ::close(doneFd);
      if (!left) folders_.Drop(doneNode);  // a folder left out, with nothing watched below
      continue;
    }
    const std::string& name = top.subs[top.next++];
    FolderTree::Node* parentNode = top.node;
    const int subFd = services_.openAt(top.fd, name.c_str(), kFolderOpen | O_NOFOLLOW);
    const int e = errno;
    if (!path.empty()) path.push_back('/');
    path.append(name);
    if (subFd < 0) {
      putOff(e);
      continue;
    }
    FolderTree::Node* subNode = folders_.Child(parentNode, name);
    if (!enter(subFd, subNode, true)) {
      folders_.Drop(subNode);
      continue;
    }
    if (levels.size() > kHeldLevels + 1) {
      Level& parent = levels[levels.size() - 2];
      ::close(parent.fd);
      parent.fd = -1;
    }
  }
  // A level moved out of the tree while it was walked: nothing below it is
  // watched or reported (its own add was, while it was in the tree; its
  // move-out tells it gone).
  const auto isOutside = [&](const std::string& name) {
    return std::any_of(outside.begin(), outside.end(), [&](const std::string& gone) {
      return name.size() > gone.size() && Under(name, gone);
    });
  };
  if (!outside.empty()) {
    for (const std::string& gone : outside) {
      FolderTree::Node* goneNode = folders_.At(gone, false);
      if (goneNode == nullptr) continue;
      const std::vector<int> watches = folders_.WatchesBelow(goneNode);
      if (watches.empty()) {
        folders_.Prune(goneNode);
      } else {
        hooks_.unwatch(ifd, watches);
      }
    }
    std::erase_if(found.changed, [&](const Change& c) { return isOutside(c.name); });
    std::erase_if(found.folders, [&](const Change& c) { return isOutside(c.name); });
    std::erase_if(found.files, [&](const Change& c) { return isOutside(c.name); });
  }
  for (const std::string& sub : later) {
    if (!outside.empty() && (isOutside(sub) || std::count(outside.begin(), outside.end(), sub))) {
      continue;
    }
    if (limitMet) {
      retry_.Wait(sub, LimitRetry::kOverLimit);
    } else {
      Found more = Walk(ifd, sub, report, late);
      std::move(more.changed.begin(), more.changed.end(), std::back_inserter(found.changed));
      std::move(more.folders.begin(), more.folders.end(), std::back_inserter(found.folders));
      std::move(more.files.begin(), more.files.end(), std::back_inserter(found.files));
      limitMet = more.limitMet;
    }
  }
  return found;
}

// Watches every real folder below the root that lacks a watch (and gives
// every watched one its present path), reporting nothing.
void TreeWalk::WatchSubfolders(int ifd, int rootFd) {
  const int fd = rootFd >= 0 ? rootFd : OpenFolder("");
  if (fd < 0) return;
  WalkFrom(ifd, fd, "", folders_.Root(), false, false);
}

}  // namespace pexa::win::dirchange
