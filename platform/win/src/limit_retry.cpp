// The folders a change handle leaves out at the kernel's watch limit (and
// for want of descriptors), tried again at a pace, and the watches handles
// of one root give each other at the limit.

#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "change_state.h"
#include "pexa/win/change_record_kinds.h"

namespace pexa::win {

// After a walk: the folders left unwatched at the limit are told (again
// whenever there are more of them than told before), and tried again later.
void DirectoryChangeHandle::State::NoteLimit(std::chrono::steady_clock::time_point now) {
  if (!noDescriptors.empty()) ArmRetryOnce(now);
  if (overLimit.empty()) return;
  if (overLimit.size() > limitNoticed) {
    limitNoticed = overLimit.size();
    notices.push_back({kQuotaExceeded,
                       "The limit of inotify watches (fs.inotify.max_user_watches) is reached: " +
                           std::to_string(overLimit.size()) +
                           (overLimit.size() == 1 ? " folder is" : " folders are") + " not watched",
                       std::string(change_record_kind::kWatchLimit)});
  }
  ArmRetryOnce(now);
}

void DirectoryChangeHandle::State::ArmRetryOnce(std::chrono::steady_clock::time_point now) {
  if (!retryArmed) {
    retryArmed = true;
    retryDue = now + kRetryDelay;
  }
}

// The outermost of `paths`: a folder below another one is walked with it.
// (Not by comparing with the folder kept last: in byte order "x-1" comes
// between "x" and "x/y".)
std::vector<std::string> DirectoryChangeHandle::State::Outermost(
    const std::set<std::string>& paths) {
  std::vector<std::string> pending;
  std::unordered_set<std::string_view> kept;
  for (const std::string& rel : paths) {
    bool below = false;
    for (std::size_t slash = rel.find('/'); slash != std::string::npos && !below;
         slash = rel.find('/', slash + 1)) {
      below = kept.count(std::string_view(rel).substr(0, slash)) != 0;
    }
    if (below) continue;
    pending.push_back(rel);
    kept.insert(rel);
  }
  return pending;
}

// Due: the folders left unwatched at the limit are watched, outermost
// first, each walked as a new folder is (its files and sub-folders
// reported: what was made in it while it was not watched has no event of
// its own), until the limit is met again. Folders watched already are not
// walked again. So are those put off for want of descriptors, until one
// still cannot be opened.
void DirectoryChangeHandle::State::RetryOverLimit(int ifd,
                                                  std::chrono::steady_clock::time_point now) {
  if (!retryArmed || now < retryDue) return;
  retryArmed = false;
  limitMet = false;
  for (const std::string& rel : Outermost(noDescriptors)) {
    noDescriptors.erase(rel);
    WatchTree(ifd, rel, true, true);
    if (noDescriptors.count(rel) != 0 || limitMet) break;  // none free yet
  }
  for (const std::string& rel : Outermost(overLimit)) {
    if (limitMet) break;
    // One an earlier walk watched (or found gone) is not walked again.
    if (overLimit.count(rel) == 0) continue;
    WatchTree(ifd, rel, true, true);
  }
  limitMet = false;
  if (overLimit.empty()) limitNoticed = 0;
  NoteLimit(now);
}

// Gives up the watch of the deepest watched sub-folder (none below it is
// watched) for another handle's root: the folder is left out as at the
// limit, told and tried again. False when only the root is watched.
bool DirectoryChangeHandle::State::GiveUpWatch(int ifd) {
  FolderTree::Node* deepest = nullptr;
  std::size_t deepestDepth = 0;
  std::vector<std::pair<FolderTree::Node*, std::size_t>> pending{{folders.Root(), 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepestDepth && !node->watches.empty()) {
      deepest = node;
      deepestDepth = depth;
    }
    for (const auto& [name, child] : node->children) pending.emplace_back(child.get(), depth + 1);
  }
  if (deepest == nullptr) return false;
  const std::string rel = FolderTree::Path(deepest);
  Unwatch(ifd, std::vector<int>(deepest->watches));
  overLimit.insert(rel);
  NoteLimit(services.now());
  return true;
}

namespace dirchange {

namespace {

// The open handles of the process, each with the descriptors its root's
// watch and retry use, for a root that meets the limit (see Open).
struct OpenHandle {
  DirectoryChangeHandle::State* state;
  int inotify;
  int wakeTimer;
  int retryTimer;
};
std::mutex g_openMutex;
std::vector<OpenHandle> g_open;  // guarded

}  // namespace

void JoinOpenHandles(DirectoryChangeHandle::State* state, int inotify, int wakeTimer,
                     int retryTimer) {
  std::lock_guard openLock(g_openMutex);
  g_open.push_back({state, inotify, wakeTimer, retryTimer});
}

void LeaveOpenHandles(DirectoryChangeHandle::State* state) {
  std::lock_guard openLock(g_openMutex);
  std::erase_if(g_open, [&](const OpenHandle& h) { return h.state == state; });
}

void ArmTimer(int timer, std::chrono::steady_clock::duration left) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::max(left, std::chrono::steady_clock::duration(1)))
                      .count();
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  timerfd_settime(timer, 0, &due, nullptr);
}

// Another handle on the same folder gives up a sub-folder's watch under its
// lock, and the root takes it there, before that handle's retry could take
// it back.
int WatchRootFromOthers(const DirectoryChangeServices& services, int ifd, const char* path,
                        std::uint32_t mask, std::pair<std::uint64_t, std::uint64_t> identity) {
  std::lock_guard openLock(g_openMutex);
  for (const OpenHandle& other : g_open) {
    DirectoryChangeHandle::State& o = *other.state;
    std::lock_guard lock(o.mutex);
    if (o.closed || o.rootIdentity != identity) continue;
    // A few at most: a watch given up and taken by another process meanwhile
    // does not strip the handle of every watch.
    for (int tries = 0; tries < 3 && o.GiveUpWatch(other.inotify); ++tries) {
      const int wd = services.addWatch(ifd, path, mask);
      // Its notice and its retry: the handle's reader pumps at once.
      ArmTimer(other.retryTimer, o.retryDue - o.services.now());
      ArmTimer(other.wakeTimer, std::chrono::steady_clock::duration(1));
      if (wd >= 0 || (errno != ENOSPC && errno != ENOMEM)) return wd;
    }
  }
  errno = ENOSPC;
  return -1;
}

}  // namespace dirchange

}  // namespace pexa::win
