#include "pexa/win/directory_changes.h"

// The change handle: its open, the kernel's events translated into changes
// (renames paired, moved folders given their new paths, new folders walked),
// and its reads. The other parts are named in change_state.h.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "change_state.h"
#include "pexa/win/file_information.h"
#include "record_text.h"

namespace pexa::win {

namespace {

constexpr WinError kDirectory = error::kDirectory;

// A kept kernel event translated now, as the kernel would have handed it.
void TranslateKept(DirectoryChangeHandle::State& s, int ifd, const KernelEvent& kept) {
  alignas(inotify_event) char buf[sizeof(inotify_event) + NAME_MAX + 1] = {};
  auto* ev = reinterpret_cast<inotify_event*>(buf);
  ev->wd = kept.wd;
  ev->mask = kept.mask;
  ev->cookie = kept.cookie;
  ev->len = static_cast<std::uint32_t>(std::min<std::size_t>(kept.name.size(), NAME_MAX) + 1);
  std::memcpy(ev->name, kept.name.data(), ev->len - 1);
  s.Translate(ifd, *ev, false);
}

}  // namespace

TreeWalk DirectoryChangeHandle::State::Walker() {
  return TreeWalk(services, root, mask, folders, retry, notices,
                  {[this](int wd) { queue.Claim(wd); },
                   [this](int ifd, const std::vector<int>& watches) { Unwatch(ifd, watches); }},
                  ReportsFiles());
}

// A walk, with what it found queued: what changed in folders given up and
// its folders at once, its files at the drain's end (a file listed may have been made after changes elsewhere
// that the kernel still holds for this drain).
bool DirectoryChangeHandle::State::WatchTree(int ifd, const std::string& rel, bool report,
                                             bool late) {
  TreeWalk::Found found = Walker().Walk(ifd, rel, report, late);
  for (Change& c : found.changed) queue.Push(std::move(c));
  for (Change& c : found.folders) {
    queue.ListFolder(c.name);
    queue.Push(std::move(c));
  }
  for (Change& c : found.files) queue.List(std::move(c));
  return found.limitMet;
}

// The watches of `rel` and the folders below it.
std::vector<int> DirectoryChangeHandle::State::WatchesUnder(const std::string& rel) {
  const FolderTree::Node* node = folders.At(rel, false);
  if (node == nullptr) return {};
  std::vector<int> found = folders.WatchesBelow(node);
  std::erase(found, root.watch);
  return found;
}

// The kernel lost events: every folder made meanwhile is watched now.
void DirectoryChangeHandle::State::Overflowed(int fd) {
  Unwatch(fd, queue.Overflow());
  Walker().WatchSubfolders(fd);
}

void DirectoryChangeHandle::State::Unwatch(int fd, const std::vector<int>& watches) {
  for (const int wd : watches) {
    if (wd == root.watch || !folders.Erase(wd)) continue;
    services.removeWatch(fd, wd);
  }
}

// False when the folder was not watched (it went before its watch came).
bool DirectoryChangeHandle::State::Rename(const std::string& from, const std::string& to) {
  bool found = false;
  FolderTree::Node* moved = from.empty() ? nullptr : folders.At(from, false);
  if (moved != nullptr) {
    found = !moved->watches.empty();
    const std::size_t slash = to.rfind('/');
    FolderTree::Node* parent = folders.At(
        slash == std::string::npos ? std::string_view() : std::string_view(to).substr(0, slash),
        true);
    if (!FolderTree::Within(parent, moved)) {
      // Held watches below the folder are claimed: those of other move-outs
      // (this one's are out of the queue), mostly none, each checked by its
      // path up, not every folder below this one.
      if (queue.Holding()) {
        queue.ClaimIf([&](int wd) { return FolderTree::Within(folders.NodeOf(wd), moved); });
      }
      FolderTree::Node* left = moved->parent;
      folders.Move(moved, parent, slash == std::string::npos ? to : to.substr(slash + 1));
      folders.Prune(left);
    }
    folders.Prune(parent);
  }
  retry.Repath(from, to);
  return found;
}

// Held move-outs that are due become removals, in their place. Only the
// watches still held go: one the tree has claimed back since is live.
void DirectoryChangeHandle::State::ReleaseHeld(int fd, bool all) {
  Unwatch(fd, queue.ReleaseDue(services.now(), all));
}

void DirectoryChangeHandle::State::Translate(int ifd, const inotify_event& ev, bool moveInFollows) {
  if (signals.rootMoved) return;  // changes in the tree now elsewhere
  if (ev.mask & IN_Q_OVERFLOW) {
    Overflowed(ifd);
    return;
  }
  FolderTree::Node* const folder = folders.NodeOf(ev.wd);
  if (folder == nullptr) return;  // a folder no longer watched
  if (ev.wd == root.watch &&
      (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
    signals.rootGone = true;
    if (ev.mask & IN_MOVE_SELF) signals.rootMoved = true;
    return;
  }
  if (ev.mask & IN_UNMOUNT) signals.unmounted.insert(ev.wd);
  if (ev.mask & IN_IGNORED) {
    // The watch ended. After an unmount the folder left at the path is
    // watched, and what it holds reported. (A folder removed or renamed
    // over needs nothing: what stands at its path now has a watch, or a
    // creation of its own to come.)
    const std::string path = FolderTree::Path(folder);
    folders.Erase(ev.wd);
    if (signals.unmounted.erase(ev.wd) != 0) WatchTree(ifd, path, true);
    return;
  }
  if (ev.mask & IN_UNMOUNT) return;  // its IN_IGNORED follows
  if (ev.len == 0) return;           // a folder's own event; its parent reports it by name
  // A folder moved out of the tree, its move-in not come yet: what happens
  // in it happens outside, and waits with the move-out (ChangeQueue::Keep).
  if (queue.Holding() && queue.Keep({ev.wd, ev.mask, ev.cookie, ev.name})) return;
  const bool isDir = (ev.mask & IN_ISDIR) != 0;
  if (isDir && (ev.mask & IN_ATTRIB) != 0 && retry.Count(LimitRetry::kDenied) != 0) {
    // A folder that could not be opened may be open to the watch now:
    // watched and walked again (a failure is told again).
    const std::string rel = Join(FolderTree::Path(folder), ev.name);
    if (retry.Drop(rel, LimitRetry::kDenied)) WatchTree(ifd, rel, true);
  }
  // A change that the handle's reads drop anyway, and that changes no
  // watch (a file's, or a folder's modification), is dropped here: a
  // folder-name handle sees every file change of the tree and would
  // otherwise queue each one for nothing. Until the first read the
  // filter is not known, and everything is queued.
  const bool modified = (ev.mask & (IN_CREATE | IN_DELETE | IN_MOVE)) == 0;
  if (read.filter != 0 && (!isDir || modified) &&
      !Kept({modified ? notify::kActionModified : notify::kActionAdded, isDir, {}}, read.filter)) {
    return;
  }
  const std::string rel = Join(FolderTree::Path(folder), ev.name);
  if ((ev.mask & IN_CREATE) == 0) queue.QueueListedFirst(rel);
  if (ev.mask & IN_CREATE) {
    // A folder a walk in this drain found, made after its parent's watch:
    // the walk reported, watched and walked the folder this event tells of.
    if (isDir && queue.TakeListedFolder(rel)) return;
    // A file a listing in this drain found, made after its folder's
    // watch: the listing saw the creation that this event tells.
    queue.TakeListed(rel);
    queue.Push({notify::kActionAdded, isDir, rel});
    if (isDir) WatchTree(ifd, rel, true);
  } else if (ev.mask & IN_DELETE) {
    // Files listed in a folder that is gone now went with it.
    if (isDir) queue.TakeListedUnder(rel);
    queue.Push({notify::kActionRemoved, isDir, rel});
  } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
    queue.Push({notify::kActionModified, isDir, rel});
  } else if (ev.mask & IN_MOVED_FROM) {
    // The watches below a folder are gathered only when it may go: one
    // renamed in the tree keeps them, and costs no walk of its sub-folders.
    queue.HoldMoveOut(ev.cookie, isDir, rel, services.now(),
                      isDir && !moveInFollows ? WatchesUnder(rel) : std::vector<int>{},
                      isDir ? queue.TakeListedUnder(rel) : std::vector<Change>{});
  } else if (ev.mask & IN_MOVED_TO) {
    if (std::optional<ChangeQueue::Paired> from = queue.PairMoveIn(ev.cookie, isDir, rel)) {
      if (isDir) {
        if (!Rename(from->from, rel)) WatchTree(ifd, rel, false);
        queue.RelistUnder(std::move(from->listed), from->from, rel);
        queue.DropFileChangesUnder(from->from);
      }
      // What happened in the folder while it was away, under its new name.
      for (const KernelEvent& kept : from->events) TranslateKept(*this, ifd, kept);
    } else {
      queue.Push({notify::kActionAdded, isDir, rel});
      if (isDir) WatchTree(ifd, rel, false);
    }
  }
}

std::shared_ptr<DirectoryChangeHandle> DirectoryChangeHandle::Open(const std::string& root,
                                                                   WinError& error,
                                                                   std::uint32_t filter,
                                                                   DirectoryChangeServices services,
                                                                   std::uintptr_t watch) {
  std::shared_ptr<DirectoryChangeHandle> handle(new DirectoryChangeHandle());
  handle->state_ = std::make_unique<State>();
  State& s = *handle->state_;
  if (!services.addWatch) services.addWatch = inotify_add_watch;
  if (!services.removeWatch) services.removeWatch = inotify_rm_watch;
  if (!services.openAt) {
    services.openAt = [](int dir, const char* path, int flags) { return openat(dir, path, flags); };
  }
  if (!services.openAt2) {
    services.openAt2 = [](int dir, const char* path, int flags, std::uint64_t resolve) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags);
      how.resolve = resolve;
      return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
    };
  }
  if (!services.now) services.now = [] { return std::chrono::steady_clock::now(); };
  s.retry = LimitRetry(services.now);
  s.services = std::move(services);
  s.root.path = root;
  // A handle whose reads keep no modification never asks the kernel for
  // writes: a folder-name handle would otherwise take in, and drop, every
  // write of every file in the tree. Attribute changes stay (a folder that
  // could not be opened is tried again on one).
  constexpr std::uint32_t kModifications =
      notify::kAttributes | notify::kSize | notify::kLastWrite | notify::kSecurity;
  if (filter != 0 && (filter & kModifications) == 0) s.mask &= ~IN_MODIFY;
  while (s.root.path.size() > 1 && s.root.path.back() == '/') s.root.path.pop_back();
  handle->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (handle->inotify_ < 0) {
    error = (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? kQuotaExceeded
                                                                    : WinErrorFromErrno(errno);
    return nullptr;
  }
  // The root itself may be reached through a link; folders below it are not.
  // It is opened once: its identity, its watch and the walk below it all come
  // from that descriptor, so a link re-pointed (or a file system mounted on
  // it) meanwhile cannot give the handle one folder's identity and another's
  // changes.
  const int rootFd = open(s.root.path.c_str(), kFolderOpen);
  struct stat rootStat {};
  if (rootFd >= 0 && fstat(rootFd, &rootStat) == 0) {
    s.root.identity = {static_cast<std::uint64_t>(rootStat.st_dev),
                       static_cast<std::uint64_t>(rootStat.st_ino)};
  }
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(rootFd);
  // Without /proc the watch goes by the path.
  const char* watched = byDescriptor.c_str();
  int wd =
      rootFd < 0 ? -1 : s.services.addWatch(handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW);
  if (wd < 0 && rootFd >= 0 && errno == ENOENT) {
    watched = s.root.path.c_str();
    wd = s.services.addWatch(handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW);
  }
  if (wd < 0 && rootFd >= 0 && (errno == ENOSPC || errno == ENOMEM)) {
    wd = WatchRootFromOthers(s.services, handle->inotify_, watched, s.mask & ~IN_DONT_FOLLOW,
                             s.root.identity, watch);
  }
  if (wd < 0) {
    const int e = errno;
    if (rootFd >= 0) ::close(rootFd);
    struct stat st {};
    if (e == ENOSPC || e == ENOMEM) {
      error = kQuotaExceeded;
    } else if (e == ENOTDIR && stat(s.root.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      error = kDirectory;
    } else {
      error = OpenErrorFromErrno(s.root.path.c_str(), e);
    }
    return nullptr;
  }
  s.root.watch = wd;
  s.folders.Place(wd, s.folders.Root());
  handle->timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  handle->retryTimer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  handle->epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (handle->timer_ < 0 || handle->retryTimer_ < 0 || handle->epoll_ < 0) {
    ::close(rootFd);
    error = kQuotaExceeded;
    return nullptr;
  }
  for (const int fd : {handle->inotify_, handle->timer_, handle->retryTimer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(handle->epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  // Sub-folders: watched, not reported. Those the watch limit leaves out
  // are told and tried again later; the handle works with what it has.
  s.Walker().WatchSubfolders(handle->inotify_, rootFd);
  s.NoteLimit();
  handle->ArmRetry();
  JoinOpenHandles({&s, handle, watch, s.root.identity, handle->inotify_, handle->timer_,
                   handle->retryTimer_});
  error = error::kSuccess;
  return handle;
}

DirectoryChangeHandle::~DirectoryChangeHandle() {
  LeaveOpenHandles(state_.get());
  for (const int fd : {epoll_, timer_, retryTimer_, inotify_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DirectoryChangeHandle::Drain() {
  State& s = *state_;
  std::uint64_t expirations = 0;
  while (read(timer_, &expirations, sizeof expirations) > 0) {
  }
  while (read(retryTimer_, &expirations, sizeof expirations) > 0) {
  }
  // Before the kernel is read: a folder renamed while it is listed is then
  // seen in this drain (see below).
  s.RetryOverLimit(inotify_, s.services.now());
  alignas(inotify_event) char buf[64 * 1024];
  for (bool more = true; more;) {
    const std::uint64_t listedBefore = s.queue.Listings();
    const ssize_t n = read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    // A read hands out every queued event that fits: one that left room for
    // the largest event emptied the queue. What the kernel records after it
    // waits for the next drain (the descriptor stays readable), instead of
    // being chased one event per read while changes go on being made. A
    // listing made while this read's events are taken in needs one such read
    // after it, though: a folder renamed while it was listed must be seen in
    // the drain that queues the listed names (see QueueListed).
    more = static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 > sizeof buf;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // A rename in the tree: its move-in is mostly the very next event.
      const auto* next = off < n ? reinterpret_cast<const inotify_event*>(buf + off) : nullptr;
      const bool moveInFollows = (ev->mask & IN_MOVED_FROM) != 0 && next != nullptr &&
                                 (next->mask & IN_MOVED_TO) != 0 && next->cookie == ev->cookie &&
                                 s.folders.NodeOf(next->wd) != nullptr;
      s.Translate(inotify_, *ev, moveInFollows);
    }
    if (s.queue.Listings() != listedBefore) more = true;
  }
  // The read loop ended on an empty queue after the last listing: whatever
  // happened before that listing is queued now, so its files come after it.
  s.queue.QueueListed();
  s.ReleaseHeld(inotify_, false);
  s.NoteLimit();
  ArmRetry();
  if (s.queue.Holding()) {
    itimerspec due{};
    due.it_value.tv_nsec = std::chrono::nanoseconds(kPairWait).count();
    timerfd_settime(timer_, 0, &due, nullptr);
  }
}

// Fills the pending read from the queue; true when it completes now.
bool DirectoryChangeHandle::TryComplete(Completion& done, WinError& error, std::uint32_t& bytes) {
  State& s = *state_;
  if (!s.read.done) return false;
  switch (s.queue.Fill(s.read.filter, s.read.buffer, s.read.size, bytes)) {
    case Filled::kNothing:
      break;
    case Filled::kRecords:
    case Filled::kOverflow:
      error = error::kSuccess;
      done = std::exchange(s.read.done, nullptr);
      return true;
  }
  if (s.signals.rootGone && s.queue.Empty()) {
    // Deleted: access denied; moved away: the root is no longer found at its
    // path.
    error = s.signals.rootMoved ? error::kFileNotFound : error::kAccessDenied;
    bytes = 0;
    done = std::exchange(s.read.done, nullptr);
    return true;
  }
  return false;
}

WinError DirectoryChangeHandle::Read(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                                     Completion done) {
  std::lock_guard lock(state_->mutex);
  if (state_->read.closed) return error::kInvalidHandle;
  if (state_->read.done) return error::kInvalidParameter;
  state_->read = {std::move(done), buffer, size, filter};
  return error::kSuccess;
}

void DirectoryChangeHandle::Pump() {
  Completion done;
  WinError error = 0;
  std::uint32_t bytes = 0;
  bool completes = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->read.closed) return;
    Drain();
    completes = TryComplete(done, error, bytes);
  }
  DeliverNotices();
  if (completes) done(error, bytes);
}

void DirectoryChangeHandle::ArmRetry() {
  const State& s = *state_;
  if (s.retry.Armed()) ArmTimer(retryTimer_, s.retry.Due() - s.retry.Now());
}

// Hands the notices given so far to the sink, in order; one thread at a time,
// so none overtakes another.
void DirectoryChangeHandle::DeliverNotices() {
  std::lock_guard sinkLock(sinkMutex_);
  if (!sink_) return;
  std::vector<Notice> notices;
  {
    std::lock_guard lock(state_->mutex);
    notices = std::exchange(state_->notices, {});
  }
  for (const Notice& n : notices) sink_(n);
}

void DirectoryChangeHandle::SetNoticeSink(NoticeSink sink) {
  {
    std::lock_guard sinkLock(sinkMutex_);
    sink_ = std::move(sink);
  }
  DeliverNotices();
}

std::pair<std::uint64_t, std::uint64_t> DirectoryChangeHandle::RootIdentity() const {
  std::lock_guard lock(state_->mutex);
  return state_->root.identity;
}

bool DirectoryChangeHandle::Cancel() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    done = std::exchange(state_->read.done, nullptr);
  }
  if (!done) return false;
  done(error::kOperationAborted, 0);
  return true;
}

void DirectoryChangeHandle::Close() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    state_->read.closed = true;
    done = std::exchange(state_->read.done, nullptr);
  }
  if (done) done(error::kOperationAborted, 0);
}

void DirectoryChangeHandle::CatchUp() {
  bool queued = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->read.closed) return;
    Drain();
    queued = !state_->queue.Empty();
  }
  DeliverNotices();
  if (!queued) return;
  // Readable at once: the reader's thread pumps and hands the records out.
  itimerspec due{};
  due.it_value.tv_nsec = 1;
  timerfd_settime(timer_, 0, &due, nullptr);
}

void DirectoryChangeHandle::InjectOverflow() {
  {
    std::lock_guard lock(state_->mutex);
    Drain();  // what the kernel holds came first
    state_->Overflowed(inotify_);
  }
  // Wakes a reader waiting on the descriptor.
  itimerspec due{};
  due.it_value.tv_nsec = 1;
  timerfd_settime(timer_, 0, &due, nullptr);
}

std::size_t DirectoryChangeHandle::WatchedFolders() const {
  std::lock_guard lock(state_->mutex);
  return state_->folders.size();
}

std::size_t DirectoryChangeHandle::FoldersVisited() const {
  std::lock_guard lock(state_->mutex);
  return state_->folders.Visited();
}

}  // namespace pexa::win
