#pragma once

// The walk of a change handle's folders: each folder opened relative to the
// one above it (never through a link), watched through its descriptor,
// listed, and what it found returned for the handle to queue. A TreeWalk is
// made for one walk, over the handle's services, root, folder tree, retry
// and notices; it keeps nothing of its own once the walk is done.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "change_queue.h"
#include "folder_tree.h"
#include "limit_retry.h"
#include "pexa/win/directory_changes.h"

namespace pexa::win::dirchange {

// The longest path handed to one open; deeper folders are opened component
// run by component run, each relative to the folder before.
inline constexpr std::size_t kLongestOpenPath = PATH_MAX - 256;

inline constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The watched root: the path the handle was opened on, the root's watch, and
// the folder (device, inode) the path led to then.
struct Root {
  std::string path;
  int watch = -1;
  std::pair<std::uint64_t, std::uint64_t> identity{0, 0};

  std::string Full(const std::string& rel) const { return rel.empty() ? path : path + "/" + rel; }
};

class TreeWalk {
 public:
  using Notice = DirectoryChangeHandle::Notice;

  // What the walk calls back: `watched` with each watch it adds (the queue's
  // held move-outs of that watch are then live again), `unwatch` with the
  // watches of a level that left the tree.
  struct Hooks {
    std::function<void(int wd)> watched;
    std::function<void(int ifd, const std::vector<int>& watches)> unwatch;
  };

  // `reportsFiles`: whether the handle's reads keep files (a walk for
  // changes lists them only then).
  TreeWalk(const DirectoryChangeServices& services, const Root& root, std::uint32_t mask,
           FolderTree& folders, LimitRetry& retry, std::vector<Notice>& notices, Hooks hooks,
           bool reportsFiles)
      : services_(services),
        root_(root),
        mask_(mask),
        folders_(folders),
        retry_(retry),
        notices_(notices),
        hooks_(std::move(hooks)),
        reportsFiles_(reportsFiles) {}

  enum class Watched { New, Known, OverLimit, Failed };

  // What a walk found: what changed in folders whose watches were given up
  // since they were (see LimitRetry::GaveUp: removals and modifications, to
  // be queued first), the action-1 records of the folders it reported, in
  // the order it met them, the files it listed, and whether a late walk met
  // the limit again.
  struct Found {
    std::vector<Change> changed;
    std::vector<Change> folders;
    std::vector<Change> files;
    bool limitMet = false;
  };

  // Opens the folder `rel` below the root (the root when empty) for listing,
  // from the root the handle was opened on (the root's path may be a link;
  // it must still lead to that folder), following no link below it: a link
  // put in place of a folder never leads out of the tree. (The root's
  // descriptor is not kept: an open descriptor would keep the kernel from
  // telling the root's deletion.) A path longer than an open takes is opened
  // a run of components at a time, each relative to the folder opened
  // before. -1 with errno.
  int OpenFolder(const std::string& rel) const;

  // Watches `rel` and every real folder below it; the folders below and the
  // files found in each watched folder are found when `report`.
  // A folder the watch limit leaves out reports nothing of what it holds:
  // that comes once it is watched late. `late`: a walk of a folder left out
  // before, which ends where the limit is met again (`limitMet`),
  // leaving what it had not reached to the next retry.
  Found Walk(int ifd, const std::string& rel, bool report, bool late = false);

  // Watches every real folder below the root that lacks a watch (and gives
  // every watched one its present path), reporting nothing. `rootFd`, when
  // given, is the root open already (taken over).
  void WatchSubfolders(int ifd, int rootFd = -1);

 private:
  // The folder `rel` below the folder open as `dir`, no component a link.
  int OpenBelow(int dir, const std::string& rel) const;

  // A folder that could not be opened for listing: gone or not a folder any
  // more is nothing to tell; anything else is named in a notice, once.
  void Unopenable(const std::string& rel, int e);

  // Whether the entry `rel` of the folder listed as `listing` still leads to
  // what it led to when its folder was given up (`was`): then a file whose
  // size or status changed since is told as modified (into `changed`).
  // Otherwise it is told removed, and is new.
  static bool StillKnown(DIR* listing, const std::string& rel, const LimitRetry::KnownEntry& was,
                         std::vector<Change>& changed);

  // Watches the folder open as `fd`, at `node`, through the descriptor: the
  // watch is on the very folder that is listed, whatever its path has become
  // and however long it is. Known when the folder was watched at this path
  // already.
  Watched AddWatch(int ifd, int fd, FolderTree::Node* node);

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
  Found WalkFrom(int ifd, int fd, const std::string& rel, FolderTree::Node* node, bool report,
                 bool watchFirst, bool late = false);

  const DirectoryChangeServices& services_;
  const Root& root_;
  const std::uint32_t mask_;
  FolderTree& folders_;
  LimitRetry& retry_;
  std::vector<Notice>& notices_;
  Hooks hooks_;
  const bool reportsFiles_;
};

}  // namespace pexa::win::dirchange
