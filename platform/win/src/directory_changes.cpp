#include "pexa/win/directory_changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pexa/win/file_information.h"

namespace pexa::win {

namespace {

constexpr WinError kDirectory = error::kDirectory;
constexpr WinError kQuotaExceeded = error::kNoSystemResources;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW;

// How long a lone move-out waits for its move-in before it counts as a removal.
constexpr auto kPairWait = std::chrono::milliseconds(10);

// A move-out still waiting for its move-in. It keeps its place in the queue, so
// what came after it is never delivered before it.
constexpr std::uint32_t kActionHeld = 0xFFFFFFFF;

// One translated change; action 0 marks an overflow. `cookie` ties a held
// move-out to its move-in.
struct Change {
  std::uint32_t action;
  bool isDir;
  std::string name;
  std::uint32_t cookie = 0;
};

struct Held {
  std::uint32_t cookie;
  bool isDir;
  std::string name;
  std::chrono::steady_clock::time_point due;
  // The watches of the folder and its sub-folders when it moved out. A folder
  // moved straight back is the same inode, and the kernel hands back these
  // very watches for it: those are claimed again and stay.
  std::vector<int> watches;
};

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined = dir;
  joined.push_back('/');
  joined.append(name);
  return joined;
}

// Whether a listed entry is a real folder (a link to one is not); file
// systems that leave the type unknown in listings are asked directly.
bool IsFolderEntry(DIR* listing, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool Under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

bool Kept(const Change& c, std::uint32_t filter) {
  if (c.action == notify::kActionModified) {
    return (filter &
            (notify::kAttributes | notify::kSize | notify::kLastWrite | notify::kSecurity)) != 0;
  }
  return (filter & (c.isDir ? notify::kDirName : notify::kFileName)) != 0;
}

void Append16(std::vector<std::byte>& out, std::u16string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  out.insert(out.end(), p, p + text.size() * 2);
}

}  // namespace

struct DirectoryChangeHandle::State {
  std::string root;
  mutable std::mutex mutex;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> relative path
  int rootWatch = -1;
  std::deque<Change> changes;
  // Files that the listing of a new folder found, queued at the end of the
  // drain that listed them (see WatchTree).
  std::deque<Change> listedFiles;
  std::unordered_set<std::string> listedNames;
  std::vector<Held> held;
  bool rootGone = false;
  // The root moved away: what happens in it now is no longer under the path.
  bool rootMoved = false;
  bool closed = false;
  // The pending read.
  Completion done;
  std::byte* buffer = nullptr;
  std::uint32_t size = 0;
  std::uint32_t filter = 0;

  // Watches `rel` and every real folder below it; the folders below and the
  // files found in each watched folder get action-1 records when `report`. False when a watch could
  // not be added for lack of resources (the caller records an overflow).
  bool WatchTree(int fd, const std::string& rel, bool report) {
    bool ok = true;
    std::vector<std::string> pending{rel};
    while (!pending.empty()) {
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      const std::string full = dir.empty() ? root : root + "/" + dir;
      const int wd = inotify_add_watch(fd, full.c_str(), kWatchMask);
      if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) ok = false;
        continue;  // gone already, or not a folder any more
      }
      folders[wd] = dir;
      Claim(wd);
      DIR* d = opendir(full.c_str());
      if (d == nullptr) continue;
      while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const bool isDir = IsFolderEntry(d, e);
        if (!isDir) {
          // A file made before this watch existed has no event of its own
          // on this handle; the other handle's walk of the folder may come
          // before this watch, so the listing reports it here. It may have
          // been made after changes elsewhere that the kernel still holds
          // for this drain, so it is queued after them, at the drain's end.
          if (report) {
            listedFiles.push_back({notify::kActionAdded, false, Join(dir, name)});
            listedNames.insert(listedFiles.back().name);
          }
          continue;
        }
        const std::string sub = Join(dir, name);
        if (report) changes.push_back({notify::kActionAdded, true, sub});
        pending.push_back(sub);
      }
      closedir(d);
    }
    return ok;
  }

  // Watches every real folder below the root that lacks a watch (and gives
  // every watched one its present path), reporting nothing. False when a
  // watch could not be added for lack of resources.
  bool WatchSubfolders(int fd) {
    std::vector<std::string> subs;
    if (DIR* d = opendir(root.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const bool isDir = IsFolderEntry(d, e);
        if (isDir) subs.emplace_back(name);
      }
      closedir(d);
    }
    bool ok = true;
    for (const std::string& sub : subs) ok = WatchTree(fd, sub, false) && ok;
    return ok;
  }

  // The watches of `rel` and the folders below it.
  std::vector<int> WatchesUnder(const std::string& rel) const {
    std::vector<int> found;
    for (const auto& [wd, path] : folders) {
      if (wd != rootWatch && Under(path, rel)) found.push_back(wd);
    }
    return found;
  }

  // A watch added (again) for a folder in the tree is no held move-out's.
  void Claim(int wd) {
    for (Held& h : held) std::erase(h.watches, wd);
  }

  // The kernel lost events: every folder made meanwhile is watched now.
  void Overflowed(int fd) {
    QueueListed();
    ReleaseHeld(fd, true);
    changes.push_back({0, false, {}});
    WatchSubfolders(fd);
  }

  void Unwatch(int fd, const std::vector<int>& watches) {
    for (const int wd : watches) {
      if (wd == rootWatch || folders.erase(wd) == 0) continue;
      inotify_rm_watch(fd, wd);
    }
  }

  // False when the folder was not watched (it went before its watch came).
  bool Rename(const std::string& from, const std::string& to) {
    bool found = false;
    for (auto& [wd, path] : folders) {
      if (wd != rootWatch && Under(path, from)) {
        found = found || path == from;
        path = to + path.substr(from.size());
      }
    }
    return found;
  }

  // The queued place of the held move-out with `cookie` (the end when it has
  // none). Searched from the back: a drain under a stream of renames queues
  // thousands of changes, and a move-in mostly follows its move-out at once.
  std::deque<Change>::iterator HeldPlace(std::uint32_t cookie) {
    for (auto it = changes.end(); it != changes.begin();) {
      --it;
      if (it->action == kActionHeld && it->cookie == cookie) return it;
    }
    return changes.end();
  }

  // A change of a file that a listing found in this drain: the listing's add
  // goes first.
  void QueueListedFirst(const std::string& rel) {
    if (listedNames.erase(rel) == 0) return;
    for (auto it = listedFiles.begin(); it != listedFiles.end(); ++it) {
      if (it->name == rel) {
        changes.push_back(std::move(*it));
        listedFiles.erase(it);
        return;
      }
    }
  }

  // The files that listings found, after what the drain read.
  void QueueListed() {
    changes.insert(changes.end(), std::make_move_iterator(listedFiles.begin()),
                   std::make_move_iterator(listedFiles.end()));
    listedFiles.clear();
    listedNames.clear();
  }

  // Held move-outs that are due become removals, in their place.
  void ReleaseHeld(int fd, bool all) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = held.begin(); it != held.end();) {
      if (all || it->due <= now) {
        const auto place = HeldPlace(it->cookie);
        if (place != changes.end()) place->action = notify::kActionRemoved;
        if (it->isDir) Unwatch(fd, it->watches);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
};

std::shared_ptr<DirectoryChangeHandle> DirectoryChangeHandle::Open(const std::string& root,
                                                                   WinError& error) {
  std::shared_ptr<DirectoryChangeHandle> handle(new DirectoryChangeHandle());
  handle->state_ = std::make_unique<State>();
  State& s = *handle->state_;
  s.root = root;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  handle->inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (handle->inotify_ < 0) {
    error = (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? kQuotaExceeded
                                                                    : WinErrorFromErrno(errno);
    return nullptr;
  }
  // The root itself may be reached through a link; folders below it are not.
  const int wd = inotify_add_watch(handle->inotify_, s.root.c_str(), kWatchMask & ~IN_DONT_FOLLOW);
  if (wd < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ENOSPC || e == ENOMEM) {
      error = kQuotaExceeded;
    } else if (e == ENOTDIR && stat(s.root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      error = kDirectory;
    } else {
      error = OpenErrorFromErrno(s.root.c_str(), e);
    }
    return nullptr;
  }
  s.rootWatch = wd;
  s.folders[wd] = "";
  // Sub-folders: watched, not reported.
  if (!s.WatchSubfolders(handle->inotify_)) {
    error = kQuotaExceeded;
    return nullptr;
  }
  handle->timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  handle->epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (handle->timer_ < 0 || handle->epoll_ < 0) {
    error = kQuotaExceeded;
    return nullptr;
  }
  for (const int fd : {handle->inotify_, handle->timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(handle->epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  error = error::kSuccess;
  return handle;
}

DirectoryChangeHandle::~DirectoryChangeHandle() {
  for (const int fd : {epoll_, timer_, inotify_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DirectoryChangeHandle::Drain() {
  State& s = *state_;
  std::uint64_t expirations = 0;
  while (read(timer_, &expirations, sizeof expirations) > 0) {
  }
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(inotify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (s.rootMoved) continue;  // changes in the tree now elsewhere
      if (ev->mask & IN_Q_OVERFLOW) {
        s.Overflowed(inotify_);
        continue;
      }
      const auto folder = s.folders.find(ev->wd);
      if (folder == s.folders.end()) continue;  // a folder no longer watched
      if (ev->wd == s.rootWatch &&
          (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
        s.rootGone = true;
        if (ev->mask & IN_MOVE_SELF) s.rootMoved = true;
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        s.folders.erase(folder);
        continue;
      }
      if (ev->len == 0) continue;  // a folder's own event; its parent reports it by name
      const bool isDir = (ev->mask & IN_ISDIR) != 0;
      // A change that the handle's reads drop anyway, and that changes no
      // watch (a file's, or a folder's modification), is dropped here: a
      // folder-name handle sees every file change of the tree and would
      // otherwise queue each one for nothing. Until the first read the
      // filter is not known, and everything is queued.
      const bool modified = (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVE)) == 0;
      if (s.filter != 0 && (!isDir || modified) &&
          !Kept({modified ? notify::kActionModified : notify::kActionAdded, isDir, {}},
                s.filter)) {
        continue;
      }
      const std::string rel = Join(folder->second, ev->name);
      s.QueueListedFirst(rel);
      if (ev->mask & IN_CREATE) {
        s.changes.push_back({notify::kActionAdded, isDir, rel});
        if (isDir && !s.WatchTree(inotify_, rel, true)) s.changes.push_back({0, false, {}});
      } else if (ev->mask & IN_DELETE) {
        s.changes.push_back({notify::kActionRemoved, isDir, rel});
      } else if (ev->mask & (IN_MODIFY | IN_ATTRIB)) {
        s.changes.push_back({notify::kActionModified, isDir, rel});
      } else if (ev->mask & IN_MOVED_FROM) {
        s.changes.push_back({kActionHeld, isDir, rel, ev->cookie});
        s.held.push_back({ev->cookie, isDir, rel, std::chrono::steady_clock::now() + kPairWait,
                          isDir ? s.WatchesUnder(rel) : std::vector<int>{}});
      } else if (ev->mask & IN_MOVED_TO) {
        auto from = s.held.begin();
        while (from != s.held.end() && from->cookie != ev->cookie) ++from;
        if (from != s.held.end()) {
          // The pair takes the move-out's place.
          auto place = s.HeldPlace(from->cookie);
          if (place == s.changes.end()) {
            place = s.changes.insert(place, {notify::kActionRenamedOld, from->isDir, from->name});
          } else {
            place->action = notify::kActionRenamedOld;
          }
          s.changes.insert(std::next(place), {notify::kActionRenamedNew, isDir, rel});
          if (isDir && !s.Rename(from->name, rel) && !s.WatchTree(inotify_, rel, false)) {
            s.changes.push_back({0, false, {}});
          }
          s.held.erase(from);
        } else {
          s.changes.push_back({notify::kActionAdded, isDir, rel});
          if (isDir && !s.WatchTree(inotify_, rel, false)) s.changes.push_back({0, false, {}});
        }
      }
    }
  }
  // The read loop ended on an empty queue after the last listing: whatever
  // happened before that listing is queued now, so its files come after it.
  s.QueueListed();
  s.ReleaseHeld(inotify_, false);
  if (!s.held.empty()) {
    itimerspec due{};
    due.it_value.tv_nsec = std::chrono::nanoseconds(kPairWait).count();
    timerfd_settime(timer_, 0, &due, nullptr);
  }
}

// Fills the pending read from the queue; true when it completes now.
bool DirectoryChangeHandle::TryComplete(Completion& done, WinError& error, std::uint32_t& bytes) {
  State& s = *state_;
  if (!s.done) return false;
  std::vector<std::byte> out;
  std::size_t lastStart = 0;
  bool any = false;
  while (!s.changes.empty()) {
    const Change& c = s.changes.front();
    if (c.action == kActionHeld) break;  // nothing behind a held move-out goes first
    if (c.action == 0) {
      if (any) break;  // the records before the overflow first
      s.changes.pop_front();
      error = error::kSuccess;
      bytes = 0;
      done = std::exchange(s.done, nullptr);
      return true;
    }
    if (!Kept(c, s.filter)) {
      s.changes.pop_front();
      continue;
    }
    const std::u16string name = NameToRecordText(c.name);
    const std::size_t length = (12 + name.size() * 2 + 3) & ~std::size_t{3};
    if (out.size() + length > s.size) {
      if (!any) {  // a record larger than the whole buffer: lost as by an overflow
        s.changes.pop_front();
        error = error::kSuccess;
        bytes = 0;
        done = std::exchange(s.done, nullptr);
        return true;
      }
      break;
    }
    if (any) {
      const auto next = static_cast<std::uint32_t>(out.size() - lastStart);
      std::memcpy(out.data() + lastStart, &next, 4);
    }
    lastStart = out.size();
    const std::uint32_t head[3] = {0, c.action, static_cast<std::uint32_t>(name.size() * 2)};
    const auto* h = reinterpret_cast<const std::byte*>(head);
    out.insert(out.end(), h, h + sizeof head);
    Append16(out, name);
    out.resize(lastStart + length, std::byte{0});
    any = true;
    s.changes.pop_front();
  }
  if (any) {
    std::memcpy(s.buffer, out.data(), out.size());
    error = error::kSuccess;
    bytes = static_cast<std::uint32_t>(out.size());
    done = std::exchange(s.done, nullptr);
    return true;
  }
  if (s.rootGone && s.changes.empty()) {
    // Deleted: access denied; moved away: the root is no longer found at its
    // path.
    error = s.rootMoved ? error::kFileNotFound : error::kAccessDenied;
    bytes = 0;
    done = std::exchange(s.done, nullptr);
    return true;
  }
  return false;
}

WinError DirectoryChangeHandle::Read(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                                     Completion done) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return error::kInvalidHandle;
  if (state_->done) return error::kInvalidParameter;
  state_->buffer = buffer;
  state_->size = size;
  state_->filter = filter;
  state_->done = std::move(done);
  return error::kSuccess;
}

void DirectoryChangeHandle::Pump() {
  Completion done;
  WinError error = 0;
  std::uint32_t bytes = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    Drain();
    if (!TryComplete(done, error, bytes)) return;
  }
  done(error, bytes);
}

bool DirectoryChangeHandle::Cancel() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    done = std::exchange(state_->done, nullptr);
  }
  if (!done) return false;
  done(error::kOperationAborted, 0);
  return true;
}

void DirectoryChangeHandle::Close() {
  Completion done;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    done = std::exchange(state_->done, nullptr);
  }
  if (done) done(error::kOperationAborted, 0);
}

void DirectoryChangeHandle::CatchUp() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    Drain();
    if (state_->changes.empty()) return;
  }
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

std::u16string NameToRecordText(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string RecordTextToName(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));  // a byte that was not UTF-8
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace pexa::win
