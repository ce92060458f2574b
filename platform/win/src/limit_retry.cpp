// The folders a change handle leaves out at the kernel's watch limit (and
// for want of descriptors, or because they could not be opened), tried again
// at a pace, and the watches the two handles of one watch give each other at
// the limit.

#include "limit_retry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "change_state.h"
#include "pexa/win/change_record_kinds.h"

namespace pexa::win {

namespace dirchange {

bool LimitRetry::Wait(const std::string& rel, Reason why) {
  unsigned& reasons = waiting_[rel];
  const bool added = (reasons & why) == 0;
  if (added) ++counts_[Index(why)];
  reasons |= why;
  if (why != kDenied) Arm();
  return added;
}

bool LimitRetry::Drop(const std::string& rel, Reason why) {
  const auto it = waiting_.find(rel);
  if (it == waiting_.end() || (it->second & why) == 0) return false;
  --counts_[Index(why)];
  it->second &= ~static_cast<unsigned>(why);
  if (it->second == 0) waiting_.erase(it);
  return true;
}

void LimitRetry::Watched(const std::string& rel) {
  if (waiting_.empty()) return;
  for (const Reason why : {kOverLimit, kDenied, kRetried}) Drop(rel, why);
}

bool LimitRetry::Waits(const std::string& rel, Reason why) const {
  const auto it = waiting_.find(rel);
  return it != waiting_.end() && (it->second & why) != 0;
}

std::vector<std::string> LimitRetry::Outermost(Reason why) const {
  std::vector<std::string> pending;
  std::unordered_set<std::string_view> kept;
  for (const auto& [rel, reasons] : waiting_) {
    if ((reasons & why) == 0) continue;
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

namespace {

bool Below(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

template <typename Map>
void RepathKeys(Map& paths, const std::string& from, const std::string& to) {
  Map moved;
  for (auto it = paths.lower_bound(from); it != paths.end() && it->first.starts_with(from);) {
    if (Below(it->first, from)) {
      moved.emplace(to + it->first.substr(from.size()), std::move(it->second));
      it = paths.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, value] : moved) paths[path] = std::move(value);
}

}  // namespace

void LimitRetry::Repath(const std::string& from, const std::string& to) {
  if (!waiting_.empty()) {
    RepathKeys(waiting_, from, to);
    counts_[0] = counts_[1] = counts_[2] = 0;
    for (const auto& [rel, reasons] : waiting_) {
      for (const Reason why : {kOverLimit, kDenied, kRetried}) {
        if (reasons & why) ++counts_[Index(why)];
      }
    }
  }
  if (!known_.empty()) RepathKeys(known_, from, to);
}

void LimitRetry::Arm() {
  if (!armed_) {
    armed_ = true;
    due_ = now_() + kRetryDelay;
  }
}

bool LimitRetry::TakeDue(TimePoint now) {
  if (!armed_ || now < due_) return false;
  armed_ = false;
  return true;
}

bool LimitRetry::MoreOverLimitThanTold() {
  if (Count(kOverLimit) <= overLimitTold_) return false;
  overLimitTold_ = Count(kOverLimit);
  return true;
}

void LimitRetry::RetryDone() {
  if (Count(kOverLimit) == 0) overLimitTold_ = 0;
}

void LimitRetry::GaveUp(const std::string& rel, Identity identity, Known names) {
  known_[rel] = {identity, std::move(names)};
}

LimitRetry::Known LimitRetry::TakeKnown(const std::string& rel, Identity identity) {
  if (known_.empty()) return {};
  const auto it = known_.find(rel);
  if (it == known_.end()) return {};
  Known names;
  if (it->second.identity == identity) names = std::move(it->second.names);
  known_.erase(it);
  return names;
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

}  // namespace dirchange

// After a walk: the folders left unwatched at the limit are told (again
// whenever there are more of them than told before), and tried again later.
void DirectoryChangeHandle::State::NoteLimit() {
  if (retry.Count(LimitRetry::kRetried) != 0) retry.Arm();
  const std::size_t left = retry.Count(LimitRetry::kOverLimit);
  if (left == 0) return;
  if (retry.MoreOverLimitThanTold()) {
    notices.push_back({kQuotaExceeded,
                       "The limit of inotify watches (fs.inotify.max_user_watches) is reached: " +
                           std::to_string(left) + (left == 1 ? " folder is" : " folders are") +
                           " not watched",
                       std::string(change_record_kind::kWatchLimit)});
  }
  retry.Arm();
}

// Whether the folder `rel` holds a watch: it is not walked again.
bool DirectoryChangeHandle::State::HoldsWatch(const std::string& rel) {
  const FolderTree::Node* node = folders.At(rel, false);
  return node != nullptr && !node->watches.empty();
}

// Due: the folders left unwatched at the limit are watched, outermost
// first, each walked as a new folder is (its files and sub-folders
// reported: what was made in it while it was not watched has no event of
// its own), until the limit is met again. Folders watched already are not
// walked again. So are those put off for want of descriptors, until one
// still cannot be opened.
void DirectoryChangeHandle::State::RetryOverLimit(int ifd,
                                                  std::chrono::steady_clock::time_point now) {
  if (!retry.TakeDue(now)) return;
  bool limitMet = false;
  for (const std::string& rel : retry.Outermost(LimitRetry::kRetried)) {
    // One an earlier walk watched since (or found gone) is not walked again.
    if (!retry.Waits(rel, LimitRetry::kRetried)) continue;
    if (HoldsWatch(rel)) {
      retry.Watched(rel);
      continue;
    }
    retry.Drop(rel, LimitRetry::kRetried);
    limitMet = WatchTree(ifd, rel, true, true);
    if (retry.Waits(rel, LimitRetry::kRetried) || limitMet) break;  // none free yet
  }
  for (const std::string& rel : retry.Outermost(LimitRetry::kOverLimit)) {
    if (limitMet) break;
    if (!retry.Waits(rel, LimitRetry::kOverLimit)) continue;
    if (HoldsWatch(rel)) {
      retry.Watched(rel);
      continue;
    }
    limitMet = WatchTree(ifd, rel, true, true);
  }
  retry.RetryDone();
  NoteLimit();
}

// Gives up the watch of the deepest watched sub-folder (none below it is
// watched) for the other handle's root: the folder is left out as at the
// limit, told and tried again; what it holds now is known (each name with
// what it leads to and when that last changed), and once it is watched
// again what changed since is reported instead. False when only the root is
// watched.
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
  LimitRetry::Known names;
  LimitRetry::Identity identity{0, 0};
  const int fd = Walker().OpenFolder(rel);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0) identity = {st.st_dev, st.st_ino};
  if (DIR* d = fd < 0 ? nullptr : fdopendir(fd)) {
    while (const dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat entry {};
      if (fstatat(dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        names.emplace(name, LimitRetry::KnownEntry::Of(entry));
      }
    }
    closedir(d);
  } else if (fd >= 0) {
    ::close(fd);
  }
  Unwatch(ifd, std::vector<int>(deepest->watches));
  retry.Wait(rel, LimitRetry::kOverLimit);
  retry.GaveUp(rel, identity, std::move(names));
  NoteLimit();
  return true;
}

}  // namespace pexa::win
