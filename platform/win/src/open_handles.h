#pragma once

// The open change handles of the process, for a root whose watch meets the
// kernel's limit: the other handle of the same watch on the same folder gives
// up a sub-folder's watch for it. A handle joins once open and leaves when it
// is destroyed. The registry itself is never destroyed: a handle may end on
// a pool thread while the process exits.

#include <cstdint>
#include <memory>
#include <utility>

#include "pexa/win/directory_changes.h"

namespace pexa::win::dirchange {

// A handle as the registry knows it: what never changes after its open.
struct OpenHandle {
  DirectoryChangeHandle::State* state;
  // Taken (and so kept alive) by a root that asks it for a watch, for as long
  // as it gives: the registry's lock is let go meanwhile.
  std::weak_ptr<DirectoryChangeHandle> handle;
  std::uintptr_t watch;                          // 0: of no watch
  std::pair<std::uint64_t, std::uint64_t> root;  // device, inode
  int inotify;
  int wakeTimer;
  int retryTimer;
};

void JoinOpenHandles(const OpenHandle& handle);
void LeaveOpenHandles(DirectoryChangeHandle::State* state);

// The root's watch on `ifd` at the limit, taken from the other open handle
// of `watch` on the folder `root` (see Open). -1 with errno ENOSPC when none
// has one to give. A handle of another watch (or of none) gives nothing: a
// watch that is complete is never made incomplete by another. The registry's
// lock is held only to find the handles that may give: every other handle's
// open and end goes on while one gives.
int WatchRootFromOthers(const DirectoryChangeServices& services, int ifd, const char* path,
                        std::uint32_t mask, std::pair<std::uint64_t, std::uint64_t> root,
                        std::uintptr_t watch);

}  // namespace pexa::win::dirchange
