#pragma once

// The state of a change handle, shared by the files that make it up: the
// handle itself (directory_changes.cpp: the kernel's events translated,
// renames, reads), the tree walk (tree_walk.cpp), the limit retry
// (limit_retry.h, which owns what waits and its clock), the folder tree
// (folder_tree.h), the change queue (change_queue.h) and the record text
// (record_text.h); the process's open handles are in open_handles.h. Every
// member is guarded by `mutex`, which the handle holds around each of them.

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "change_queue.h"
#include "folder_tree.h"
#include "limit_retry.h"
#include "open_handles.h"
#include "pexa/win/directory_changes.h"
#include "record_text.h"

namespace pexa::win {

namespace dirchange {

inline constexpr WinError kQuotaExceeded = error::kNoSystemResources;

inline constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                            IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                            IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The longest path handed to one open; deeper folders are opened component
// run by component run, each relative to the folder before.
inline constexpr std::size_t kLongestOpenPath = PATH_MAX - 256;

inline constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Arms `timer` (a timerfd) to expire once, `left` from now (at least 1 ns).
void ArmTimer(int timer, std::chrono::steady_clock::duration left);

// What the kernel's events tell beyond changes, kept by the translation:
// the root gone (deleted, or moved away: what happens in it is then no
// longer under the path), and watches whose file system was unmounted (the
// folder they leave behind is watched again).
struct KernelSignals {
  bool rootGone = false;
  bool rootMoved = false;
  std::unordered_set<int> unmounted;
};

}  // namespace dirchange

using namespace dirchange;

struct DirectoryChangeHandle::State {
  DirectoryChangeServices services;
  std::string root;
  // What the kernel is asked to record for every watched folder.
  std::uint32_t mask = kWatchMask;
  mutable std::mutex mutex;
  FolderTree folders;  // watch descriptor -> folder
  int rootWatch = -1;
  std::pair<std::uint64_t, std::uint64_t> rootIdentity{0, 0};  // device, inode
  // The folders left unwatched, and when they are tried again.
  LimitRetry retry;
  // Watches whose file system was unmounted: the folder they leave behind is
  // watched again.
  std::unordered_set<int> unmounted;
  std::vector<Notice> notices;
  bool closed = false;
  // The changes waiting for reads, the listings' files and the held
  // move-outs (change_queue.h).
  ChangeQueue queue;
  PendingRead read;  // (record_text.h)
  KernelSignals signals;

  std::string Full(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }

  enum class Watched { New, Known, OverLimit, Failed };

  bool ReportsFiles() const { return read.filter == 0 || (read.filter & notify::kFileName) != 0; }

  // The tree walk (tree_walk.cpp).
  // Opens the folder `rel` below the root (the root when empty) for listing,
  // from the root the handle was opened on (the root's path may be a link;
  // it must still lead to that folder), following no link below it: a link
  // put in place of a folder never leads out of the tree. (The root's
  // descriptor is not kept: an open descriptor would keep the kernel from
  // telling the root's deletion.) A path longer than an open takes is opened
  // a run of components at a time, each relative to the folder opened
  // before. -1 with errno.
  int OpenFolder(const std::string& rel) const;

  // The folder `rel` below the folder open as `dir`, no component a link.
  int OpenBelow(int dir, const std::string& rel) const;

  // A folder that could not be opened for listing: gone or not a folder any
  // more is nothing to tell; anything else is named in a notice, once.
  void Unopenable(const std::string& rel, int e);

  // Watches the folder open as `fd`, at `node`, through the descriptor: the
  // watch is on the very folder that is listed, whatever its path has become
  // and however long it is. Known when the folder was watched at this path
  // already.
  Watched AddWatch(int ifd, int fd, FolderTree::Node* node);

  // What a walk found: the action-1 records of the folders it reported, in
  // the order it met them, the files it listed, and whether a late walk met
  // the limit again.
  struct Found {
    std::vector<Change> folders;
    std::vector<Change> files;
    bool limitMet = false;
  };

  // Watches `rel` and every real folder below it; the folders below and the
  // files found in each watched folder are found when `report`.
  // A folder the watch limit leaves out reports nothing of what it holds:
  // that comes once it is watched late. `late`: a walk of a folder left out
  // before, which ends where the limit is met again (`limitMet`),
  // leaving what it had not reached to the next retry.
  Found Walk(int ifd, const std::string& rel, bool report, bool late = false);

  // Walk, with what it found queued: its folders at once, its files at the
  // drain's end. True when a late walk met the limit again.
  bool WatchTree(int ifd, const std::string& rel, bool report, bool late = false);

  // The same for the folder open as `fd` (taken over), at `rel` and `node`,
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

  // Watches every real folder below the root that lacks a watch (and gives
  // every watched one its present path), reporting nothing.
  void WatchSubfolders(int ifd, int rootFd = -1);

  // The limit retry (limit_retry.cpp).
  // After a walk: the folders left unwatched at the limit are told (again
  // whenever there are more of them than told before), and tried again later.
  void NoteLimit();

  // Whether the folder `rel` holds a watch: it is not walked again.
  bool HoldsWatch(const std::string& rel);

  // Due: the folders left unwatched at the limit are watched, outermost
  // first, each walked as a new folder is (its files and sub-folders
  // reported: what was made in it while it was not watched has no event of
  // its own), until the limit is met again. Folders watched already are not
  // walked again. So are those put off for want of descriptors, until one
  // still cannot be opened.
  void RetryOverLimit(int ifd, std::chrono::steady_clock::time_point now);

  // Gives up the watch of the deepest watched sub-folder (none below it is
  // watched) for the other handle's root: the folder is left out as at the
  // limit, told and tried again; what it holds now is known, and not
  // reported again once it is watched. False when only the root is watched.
  bool GiveUpWatch(int ifd);

  // The translation, renames, held move-outs and watches ended
  // (directory_changes.cpp).
  // One event of the kernel's into changes (and watches taken or dropped).
  // `moveInFollows`: a move-out whose move-in is the very next event, so
  // that the watches below the folder (to drop should it go) are not
  // gathered: they stay.
  void Translate(int ifd, const inotify_event& ev, bool moveInFollows);

  // The watches of `rel` and the folders below it.
  std::vector<int> WatchesUnder(const std::string& rel);

  // The kernel lost events: every folder made meanwhile is watched now.
  void Overflowed(int fd);

  void Unwatch(int fd, const std::vector<int>& watches);

  // False when the folder was not watched (it went before its watch came).
  bool Rename(const std::string& from, const std::string& to);

  // Held move-outs that are due become removals, in their place. Only the
  // watches still held go: one the tree has claimed back since is live.
  void ReleaseHeld(int fd, bool all);
};

}  // namespace pexa::win
