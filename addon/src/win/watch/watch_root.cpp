// The root's life: the cancellation of pending reads and waits, the root
// found missing or leading elsewhere, the ready notice, and the look for a
// root that has gone.

#include "watch/watch_core.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <tuple>
#include <utility>

#include "kit/cancellation.h"
#include "watch/watch_internal.h"

namespace mardel {

std::pair<std::stop_token, std::uint64_t> WatchCore::NewCancellationToken(
    std::optional<std::uint64_t> generation) {
  std::lock_guard lock(cancelMutex_);
  const std::uint64_t id = nextCancellation_++;
  auto& source = cancellations_[id];
  // A read issued after the close has cancelled the pending ones would wait
  // for the next change of the folder, holding its loop and the watch until
  // then: once stopped, every new read starts cancelled. The stop clears the
  // flag before it takes this lock to cancel, so no read falls between.
  // The same for a read or wait of a handle opened before the root was last
  // lost or replaced: the new generation begins before its cancellation
  // takes this lock, and the read would keep the loop on the folder left,
  // for good.
  if (!running.load() || (generation && *generation != life.Generation())) source.request_stop();
  return {source.get_token(), id};
}

void WatchCore::ReleaseCancellation(std::uint64_t id) {
  std::lock_guard lock(cancelMutex_);
  cancellations_.erase(id);
}

void WatchCore::CancelPendingReads() {
  std::lock_guard lock(cancelMutex_);
  for (auto& [id, source] : cancellations_) source.request_stop();
}

std::size_t WatchCore::PendingReadSources() {
  std::lock_guard lock(cancelMutex_);
  return cancellations_.size();
}

void WatchCore::Apply(const pexa::win::WatchRootLife::Steps& steps) {
  if (steps.cancel) CancelPendingReads();
  if (steps.wake) {
    wake[0].Set();
    wake[1].Set();
  }
}

void WatchCore::OnRootLook(std::optional<pexa::win::FolderIdentity> found) {
  if (!running.load()) return;
  Apply(life.Looked(found));
}

void WatchCore::HandRootLook(std::optional<pexa::win::FolderIdentity> found) {
  if (!running.load()) return;
  runtime.spawn(TakeRootLook(weak_from_this(), found));
}

kit::task<void> WatchCore::TakeRootLook(std::weak_ptr<WatchCore> weak,
                                        std::optional<pexa::win::FolderIdentity> found) {
  if (const auto watch = weak.lock()) watch->OnRootLook(found);
  co_return;
}

std::optional<pexa::win::FolderIdentity> WatchCore::LookAtRoot() {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return pexa::win::FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                                   static_cast<std::uint64_t>(st.st_ino)};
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

// The loop whose handle opened first waits for the other loop's ready notice
// before it reads. The close, and a loss or replacement of the root after
// its handle's open (`generation`), cancel the wait, also one that starts
// after them.
kit::task<void> WaitForReadyNotice(std::shared_ptr<WatchCore> watch, std::uint64_t generation) {
  if (watch->loopEnded.load()) co_return;
  std::stop_token token;
  std::uint64_t id = 0;
  std::tie(token, id) = watch->NewCancellationToken(generation);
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

// While the root is absent the watch looks for it at the poll's pace itself:
// the poll may have taken its look before the root went. It ends once the
// root is back, or on the close.
kit::task<void> LookForRoot(std::weak_ptr<WatchCore> weak) {
  for (;;) {
    std::stop_token token;
    std::uint64_t id = 0;
    kit::IoService* io = nullptr;
    std::chrono::steady_clock::duration wait{};
    {
      const auto watch = weak.lock();
      if (!watch || !watch->running.load() || !watch->life.Missing()) co_return;
      std::tie(token, id) = watch->NewCancellationToken();
      io = watch->runtime.io;
      // Lost, with a handle still held: the look's pace starts once it is
      // closed.
      const auto due = watch->life.NextLook();
      const auto now = std::chrono::steady_clock::now();
      wait = !due ? watch->runtime.rootLookInterval
                  : (*due > now ? *due - now : std::chrono::steady_clock::duration::zero());
    }
    bool cancelled = false;
    try {
      auto timer = io->ScheduleAfter(wait, token);
      co_await std::move(timer);
    } catch (const kit::OperationCancelled&) {
      cancelled = true;  // the close
    }
    const auto watch = weak.lock();
    if (!watch) co_return;
    watch->ReleaseCancellation(id);
    if (cancelled && !watch->running.load()) co_return;
    co_await watch->runtime.pool->Schedule();
    if (watch->running.load()) watch->Apply(watch->life.LookIfDue());
  }
}

}  // namespace internal

}  // namespace mardel
