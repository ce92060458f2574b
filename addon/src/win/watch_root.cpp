// The root's life: the cancellation of pending reads and waits, the root
// found missing or leading elsewhere, the ready notice, and the look for a
// root that has gone.

#include "watch_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console.h"
#include "directory_walk.h"
#include "kit/async_scope.h"
#include "kit/cancellation.h"
#include "pexa/win/directory_changes.h"
#include "pexa/win/file_information.h"
#include "pexa/win/last_error.h"

#include "watch_internal.h"

namespace mardel {

std::pair<std::stop_token, std::uint64_t> WatchCore::NewCancellationToken(
    std::optional<std::uint64_t> openedAt) {
  std::lock_guard lock(cancelMutex_);
  const std::uint64_t id = nextCancellation_++;
  auto& source = cancellations_[id];
  // A read issued after the close has cancelled the pending ones would wait
  // for the next change of the folder, holding its loop and the watch until
  // then: once stopped, every new read starts cancelled. The stop clears the
  // flag before it takes this lock to cancel, so no read falls between.
  // The same for a read of a handle opened before the root was last found
  // missing (or leading elsewhere): that finding came while its loop held no
  // pending read (between two reads, or before its first), and the read
  // would keep the loop on the folder left, for good. The root-missing flag
  // itself may already be cleared again by then, by the other loop.
  if (!running.load() || (openedAt && *openedAt != rootLosses.load())) source.request_stop();
  return {source.get_token(), id};
}

void WatchCore::MarkRootMissing() {
  if (rootMissing.exchange(true)) return;
  // Counted before the cancellation takes the lock: a read started after it
  // sees the count, one started before is cancelled.
  rootLosses.fetch_add(1);
  CancelPendingReads();
}

void WatchCore::ReleaseCancellation(std::uint64_t id) {
  std::lock_guard lock(cancelMutex_);
  cancellations_.erase(id);
}

void WatchCore::CancelPendingReads() {
  std::lock_guard lock(cancelMutex_);
  for (auto& [id, source] : cancellations_) source.request_stop();
}

void WatchCore::SetOpenedRoot(int loop, std::pair<std::uint64_t, std::uint64_t> identity) {
  openedRoot_[loop][0].store(identity.first);
  openedRoot_[loop][1].store(identity.second);
}

bool WatchCore::RootReplaced(std::uint64_t device, std::uint64_t inode) const {
  for (const auto& opened : openedRoot_) {
    const std::uint64_t openedInode = opened[1].load();
    if (openedInode != 0 && (openedInode != inode || opened[0].load() != device)) return true;
  }
  return false;
}

bool WatchCore::OpenedRootsAgree() const {
  return openedRoot_[0][0].load() == openedRoot_[1][0].load() &&
         openedRoot_[0][1].load() == openedRoot_[1][1].load();
}

std::size_t WatchCore::PendingReadSources() {
  std::lock_guard lock(cancelMutex_);
  return cancellations_.size();
}

namespace internal {

using namespace std::chrono_literals;

// The ready notice, and the release of a loop that waits for it, also when
// the notice fails.
kit::task<void> DeliverReadyNotice(std::shared_ptr<WatchCore> watch) {
  std::exception_ptr failure;
  try {
    auto notice = watch->NotifyWatchReady();
    co_await std::move(notice);
  } catch (...) {
    failure = std::current_exception();
  }
  watch->readyDelivered.Set();
  if (failure) std::rethrow_exception(failure);
}

// The loop that opened its handle first waits for the other loop's ready
// notice before it reads; the close and a missing root cancel the wait.
kit::task<void> WaitForReadyNotice(std::shared_ptr<WatchCore> watch) {
  if (watch->loopEnded.load()) co_return;
  std::stop_token token;
  std::uint64_t id = 0;
  std::tie(token, id) = watch->NewCancellationToken();
  std::exception_ptr failure;
  try {
    auto wait = watch->readyDelivered.Wait(token);
    co_await std::move(wait);
  } catch (...) {
    failure = std::current_exception();
  }
  // Resumed on the thread that delivered the notice, or on the one that
  // cancelled the wait, inside the cancellation of every pending read and
  // under its lock: the release waits for a worker of this loop's own.
  co_await watch->runtime.pool->Schedule();
  watch->ReleaseCancellation(id);
  if (failure) std::rethrow_exception(failure);
}

// The root poll calls back only on a change of the root's state, and its first
// look reports nothing when the root is there: a root made after the parked
// loops looked, but before the poll's first look, would wake no loop. While
// the root is missing, this looks for it at the poll's pace and wakes the
// loops as the poll would. It ends once the root is back, or on the close.
kit::task<void> LookForRoot(std::weak_ptr<WatchCore> weak) {
  for (;;) {
    std::stop_token token;
    std::uint64_t id = 0;
    kit::IoService* io = nullptr;
    std::chrono::steady_clock::duration interval{};
    {
      const auto watch = weak.lock();
      if (!watch || !watch->running.load() || !watch->rootMissing.load()) co_return;
      std::tie(token, id) = watch->NewCancellationToken();
      io = watch->runtime.io;
      interval = watch->runtime.rootLookInterval;
    }
    bool cancelled = false;
    try {
      auto wait = io->ScheduleAfter(interval, token);
      co_await std::move(wait);
    } catch (const kit::OperationCancelled&) {
      cancelled = true;  // the close, or the root missing anew
    }
    const auto watch = weak.lock();
    if (!watch) co_return;
    watch->ReleaseCancellation(id);
    if (cancelled) co_return;
    co_await watch->runtime.pool->Schedule();
    std::error_code ec;
    if (watch->running.load() && std::filesystem::is_directory(watch->root, ec) &&
        watch->rootMissing.exchange(false)) {
      watch->wake[0].Set();
      watch->wake[1].Set();
      co_return;
    }
  }
}

}  // namespace internal

}  // namespace mardel
