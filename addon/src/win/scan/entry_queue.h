#pragma once

// The bounded queue between a scan's walk and the workers that read the
// entries' file information. The walk (the single producer) waits while the
// queue is full; each worker (a consumer with its own index) takes entries
// one at a time and waits, off any thread, while it is empty. Handing entries
// over this way costs no thread wake-up per entry: a consumer that ran dry is
// woken once `wakeAt` more entries wait for it (a consumer's take; with more
// consumers than the walk keeps busy they would otherwise be woken for each
// entry, one wake-up and one hop to the pool apiece), when the queue is full,
// or when it is closed; the producer only when it filled the queue.
//
// Held through std::shared_ptr by the scan and by every consumer loop, so no
// loop outlives it whatever order their frames are destroyed in.
//
// Any thread; one producer, consumers 0..consumerCount-1.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/events.h"
#include "kit/executor.h"
#include "kit/static_thread_pool.h"

namespace pexa::win {
class FolderHandle;
}

namespace mardel {

// One accepted entry of a walk.
struct QueuedEntry {
  std::string path;
  bool isEmptyFolder = false;
  // The walk found a file here: the record keeps that kind when the file's
  // information cannot be read.
  bool walkedFile = false;
  // The folder that holds the entry, for a query relative to it; may be null.
  std::shared_ptr<const pexa::win::FolderHandle> folder = nullptr;
};

class EntryQueue {
 public:
  EntryQueue(std::size_t capacity, int consumerCount, kit::StaticThreadPool& pool,
             std::size_t wakeAt = 1);

  // Producer: adds the entry when there is room (true); otherwise leaves it
  // and the producer awaits WaitForSpace before it tries again. Once the
  // queue is stopped, every entry is taken and dropped.
  bool TryPush(QueuedEntry& entry);
  kit::task<void> WaitForSpace();
  // Producer: no more entries; consumers drain the queue and end.
  void Close();
  // Any thread: closes the queue, drops what it holds, and wakes the waiting
  // consumers (they end) and the waiting producer.
  void Stop();

  // Consumer `id`: takes the next entry (true). Otherwise `wait` tells whether
  // to await WaitForEntry(id) and try again (false: closed and drained).
  bool TryPop(QueuedEntry& entry, int id, bool& wait);
  // The same for up to `most` entries at once, appended to `entries` in
  // queue order: the number taken.
  std::size_t TryPopSome(std::vector<QueuedEntry>& entries, std::size_t most, int id, bool& wait);
  kit::task<void> WaitForEntry(int id);
  // Consumer: the entry it took (or `count` of them) has been handled.
  void Done(int count = 1);

  // The most entries that were queued or being handled at once.
  int MostInFlight() const { return most_.load(); }
  // How often a consumer that ran dry was woken for entries.
  std::uint64_t Wakeups() const { return wakeups_.load(); }

 private:
  // Under mutex_, after a consumer's take: with something `taken`, whether
  // the waiting producer may go on (room is back); with nothing, `id` joins
  // the idle consumers unless the queue is closed (`wait` says which).
  bool AfterTakeLocked(bool taken, int id, bool& wait);

  const std::size_t capacity_;
  const std::size_t wakeAt_;
  kit::StaticThreadPool& pool_;
  std::mutex mutex_;
  std::deque<QueuedEntry> items_;  // guarded by mutex_
  std::vector<int> idle_;          // consumers waiting for an entry; guarded
  bool closed_ = false;            // guarded
  bool stopped_ = false;           // guarded
  bool producerWaiting_ = false;   // guarded
  std::vector<std::unique_ptr<kit::AutoResetEvent>> consumerReady_;
  kit::AutoResetEvent spaceReady_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> most_{0};
  std::atomic<std::uint64_t> wakeups_{0};
};

}  // namespace mardel
