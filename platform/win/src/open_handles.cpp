#include "open_handles.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "change_state.h"

namespace pexa::win::dirchange {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<OpenHandle> open;  // guarded
};

Registry& Handles() {
  static Registry* const registry = new Registry;  // never destroyed (see the header)
  return *registry;
}

}  // namespace

void JoinOpenHandles(const OpenHandle& handle) {
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  r.open.push_back(handle);
}

void LeaveOpenHandles(DirectoryChangeHandle::State* state) {
  Registry& r = Handles();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.open, [&](const OpenHandle& h) { return h.state == state; });
}

// The giver's watch, root and key never change after its open: they are
// compared under the registry's lock, which is let go before a handle that
// may give is asked, so an open or an end of any other handle never waits
// for a give. The giver is held meanwhile: its owner may let it go (its end
// comes once the give is done) or close it (the close waits for the give,
// under that handle's own lock, and a closed handle gives nothing). It gives
// up a sub-folder's watch under its lock, and the root takes it there,
// before that handle's retry could take it back.
int WatchRootFromOthers(const DirectoryChangeServices& services, int ifd, const char* path,
                        std::uint32_t mask, std::pair<std::uint64_t, std::uint64_t> root,
                        std::uintptr_t watch) {
  std::vector<std::pair<std::shared_ptr<DirectoryChangeHandle>, OpenHandle>> givers;
  if (watch != 0) {
    Registry& r = Handles();
    std::lock_guard openLock(r.mutex);
    for (const OpenHandle& other : r.open) {
      if (other.watch != watch || other.root != root) continue;
      if (std::shared_ptr<DirectoryChangeHandle> alive = other.handle.lock()) {
        givers.emplace_back(std::move(alive), other);
      }
    }
  }
  int wd = -1;
  int e = ENOSPC;
  for (const auto& [alive, other] : givers) {
    // What the kernel holds for the giver is taken in first: the folder it
    // gives up is listed as known, and an event of it read after its watch
    // went would be dropped, so a change made just before would never come.
    alive->CatchUp();
    DirectoryChangeHandle::State& o = *other.state;
    std::lock_guard lock(o.mutex);
    if (o.read.closed) continue;
    // A few at most: a watch given up and taken by another process meanwhile
    // does not strip the handle of every watch.
    for (int tries = 0; tries < 3 && o.GiveUpWatch(other.inotify); ++tries) {
      wd = services.addWatch(ifd, path, mask);
      e = wd < 0 ? errno : 0;
      // Its notice and its retry: the handle's reader pumps at once.
      ArmTimer(other.retryTimer, o.retry.Due() - o.retry.Now());
      ArmTimer(other.wakeTimer, std::chrono::steady_clock::duration(1));
      if (wd >= 0 || (e != ENOSPC && e != ENOMEM)) break;
    }
    if (wd >= 0 || (e != ENOSPC && e != ENOMEM)) break;
  }
  givers.clear();  // a giver its owner let go ends here, out of every lock
  errno = e;
  return wd;
}

}  // namespace pexa::win::dirchange
