#pragma once

// The state of a change handle, shared by the files that make it up: the
// handle itself (directory_changes.cpp: the kernel's events translated,
// renames, reads), the tree walk (tree_walk.h), the limit retry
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
#include "tree_walk.h"

namespace pexa::win {

namespace dirchange {

inline constexpr WinError kQuotaExceeded = error::kNoSystemResources;

inline constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                            IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                            IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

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
  Root root;  // its path, its watch and the folder it led to at the open
  // What the kernel is asked to record for every watched folder.
  std::uint32_t mask = kWatchMask;
  mutable std::mutex mutex;
  FolderTree folders;  // watch descriptor -> folder
  // The folders left unwatched, and when they are tried again.
  LimitRetry retry;
  std::vector<Notice> notices;
  // The changes waiting for reads, the listings' files and the held
  // move-outs (change_queue.h).
  ChangeQueue queue;
  PendingRead read;  // and whether the handle is closed (record_text.h)
  KernelSignals signals;

  std::string Full(const std::string& rel) const { return root.Full(rel); }

  bool ReportsFiles() const { return read.filter == 0 || (read.filter & notify::kFileName) != 0; }

  // A walk (tree_walk.h) over the handle's services, root, folder tree,
  // retry and notices; the watches it adds claim their held move-outs in
  // the queue, and a level that left the tree has its watches ended.
  TreeWalk Walker();

  // A walk, with what it found queued: its folders at once (and noted, so
  // that the kernel's creation event of one tells nothing more), its files
  // at the drain's end. True when a late walk met the limit again.
  bool WatchTree(int ifd, const std::string& rel, bool report, bool late = false);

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
