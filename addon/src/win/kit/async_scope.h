#pragma once

// Owner of fire-and-forget coroutines: a count of the coroutines still alive
// plus an optional continuation that Join() leaves behind.
//
// Spawn() starts the coroutine at once on the calling thread; it runs until its
// first suspension before Spawn() returns. The count goes down when the
// coroutine's frame is gone, whether it finished or was destroyed unfinished
// (a stopped pool, a stopped scheduler), so Join() always comes back.
//
// Any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kit/executor.h"

namespace mardel::kit {

namespace internal {
struct ScopeState {
  explicit ScopeState(std::int64_t initial) : count(initial) {}
  std::atomic<std::int64_t> count;
  std::mutex mutex;
  std::move_only_function<void()> continuation;

  void Decrement();
};
}  // namespace internal

class AsyncScope {
 public:
  // The scope starts with its own count (1 by default), which Join() gives up.
  explicit AsyncScope(std::int64_t initialCount = 1);
  AsyncScope(const AsyncScope&) = delete;
  AsyncScope& operator=(const AsyncScope&) = delete;

  // Starts `work` with `executor` as its executor. Escaping exceptions are
  // dropped: spawned work catches its own.
  void Spawn(task<void> work, const Executor& executor);

  // Awaitable: gives up the scope's own count and continues once the count is 0,
  // on the thread that brought it there (at once, without suspending, when
  // nothing spawned is alive).
  task<void> Join();

  std::int64_t Count() const noexcept { return state_->count.load(std::memory_order_acquire); }

  // Forgets everything: count 0, continuation destroyed unrun.
  void Abandon();

 private:
  std::shared_ptr<internal::ScopeState> state_;
};

}  // namespace mardel::kit
