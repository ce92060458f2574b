/*
 * Moves entries from one producer to several consumers, changing the queue's shared state under
 * one mutex and setting events only after it is released. A take that finds nothing lists its
 * consumer as idle under the same lock that saw the queue empty, so no push or close can slip in
 * between unnoticed. A refused push marks the producer as waiting in the same way. Entries count
 * as in flight from their push until Done, or until Stop drops them.
 */
#include "scan/entry_queue.h"

#include <utility>

namespace mardel {

// A `wakeAt` of 0 becomes 1, since TryPush divides by it.
EntryQueue::EntryQueue(std::size_t capacity, int consumerCount, kit::StaticThreadPool& pool,
                       std::size_t wakeAt)
    : capacity_(capacity), wakeAt_(wakeAt == 0 ? 1 : wakeAt), pool_(pool) {
  for (int i = 0; i < consumerCount; ++i) {
    consumerReady_.push_back(std::make_unique<kit::AutoResetEvent>());
  }
}

bool EntryQueue::TryPush(QueuedEntry& entry) {
  int wake = -1;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      entry = QueuedEntry{};
      return true;
    }
    if (items_.size() >= capacity_) {
      producerWaiting_ = true;
      return false;
    }
    items_.push_back(std::move(entry));
    // One consumer for each take's worth that came while consumers wait,
    // and one when the queue is full (the producer waits for room next).
    if (!idle_.empty() && (items_.size() % wakeAt_ == 0 || items_.size() >= capacity_)) {
      // With wakeAt_ 4 and an empty queue, three pushes wake nobody and the fourth wakes the
      // consumer that went idle last.
      wake = idle_.back();
      idle_.pop_back();
    }
  }
  const int now = inFlight_.fetch_add(1) + 1;
  int most = most_.load();
  // A failed exchange reloads `most`, so the loop ends once the stored peak is at least `now`.
  while (now > most && !most_.compare_exchange_weak(most, now)) {
  }
  if (wake >= 0) {
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    consumerReady_[static_cast<std::size_t>(wake)]->Set();
  }
  return true;
}

kit::task<void> EntryQueue::WaitForSpace() {
  co_await spaceReady_.Wait();
  co_await pool_.Schedule();  // not on the consumer that made room
}

void EntryQueue::Close() {
  std::vector<int> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Wakes every idle consumer, as a remainder smaller than wakeAt_ would otherwise stay queued.
    idle.swap(idle_);
  }
  for (const int id : idle) consumerReady_[static_cast<std::size_t>(id)]->Set();
}

void EntryQueue::Stop() {
  std::vector<int> idle;
  bool wakeProducer = false;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stopped_ = true;
    dropped = items_.size();
    items_.clear();
    idle.swap(idle_);
    wakeProducer = std::exchange(producerWaiting_, false);
  }
  inFlight_.fetch_sub(static_cast<int>(dropped));
  for (const int id : idle) consumerReady_[static_cast<std::size_t>(id)]->Set();
  if (wakeProducer) spaceReady_.Set();
}

bool EntryQueue::TryPop(QueuedEntry& entry, int id, bool& wait) {
  bool wakeProducer = false;
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      entry = std::move(items_.front());
      items_.pop_front();
      taken = true;
    }
    wakeProducer = AfterTakeLocked(taken, id, wait);
  }
  if (wakeProducer) spaceReady_.Set();
  return taken;
}

std::size_t EntryQueue::TryPopSome(std::vector<QueuedEntry>& entries, std::size_t most, int id,
                                   bool& wait) {
  bool wakeProducer = false;
  std::size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    while (taken < most && !items_.empty()) {
      entries.push_back(std::move(items_.front()));
      items_.pop_front();
      ++taken;
    }
    wakeProducer = AfterTakeLocked(taken > 0, id, wait);
  }
  if (wakeProducer) spaceReady_.Set();
  return taken;
}

bool EntryQueue::AfterTakeLocked(bool taken, int id, bool& wait) {
  wait = false;
  if (taken) {
    // Waiting for half the capacity spares the producer a wake-up per entry: with capacity 8 it
    // resumes once 4 are left.
    if (producerWaiting_ && items_.size() <= capacity_ / 2) {
      producerWaiting_ = false;
      return true;
    }
  } else if (!closed_) {
    idle_.push_back(id);
    wait = true;
  }
  return false;
}

// Being woken promises no entry, as another consumer may have taken it; only another take lists
// `id` as idle again.
kit::task<void> EntryQueue::WaitForEntry(int id) {
  co_await consumerReady_[static_cast<std::size_t>(id)]->Wait();
  co_await pool_.Schedule();  // not on the producer that woke us
}

void EntryQueue::Done(int count) {
  inFlight_.fetch_sub(count);
}

}  // namespace mardel
