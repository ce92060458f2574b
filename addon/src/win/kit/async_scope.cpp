#include "kit/async_scope.h"

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>

namespace mardel::kit {

namespace internal {

void ScopeState::Decrement() {
  if (count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(mutex);
    next = std::move(continuation);
  }
  if (next) next();
}

}  // namespace internal

namespace {

// Lives in the spawned coroutine's completion handler, which lives as long as
// the coroutine's frames: its end is the coroutine's end.
class ScopeGuard {
 public:
  explicit ScopeGuard(std::shared_ptr<internal::ScopeState> s) : state_(std::move(s)) {}
  ScopeGuard(ScopeGuard&&) noexcept = default;
  ScopeGuard& operator=(ScopeGuard&&) = delete;
  ~ScopeGuard() {
    if (state_) state_->Decrement();
  }

 private:
  std::shared_ptr<internal::ScopeState> state_;
};

struct SpawnDone {
  ScopeGuard guard;
  void operator()(std::exception_ptr) {}
};

struct StartJoin {
  std::shared_ptr<internal::ScopeState> state;
  template <typename Handler>
  void operator()(Handler&& handler) const {
    {
      std::lock_guard lock(state->mutex);
      state->continuation = std::forward<Handler>(handler);
    }
    state->Decrement();
  }
};

}  // namespace

AsyncScope::AsyncScope(std::int64_t initialCount)
    : state_(std::make_shared<internal::ScopeState>(initialCount)) {}

void AsyncScope::Spawn(task<void> work, const Executor& executor) {
  state_->count.fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(executor, std::move(work), SpawnDone{ScopeGuard(state_)});
}

task<void> AsyncScope::Join() {
  return asio::async_initiate<const use_task_t&, void()>(StartJoin{state_}, use_task);
}

void AsyncScope::Abandon() {
  std::move_only_function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  state_->count.store(0, std::memory_order_release);
  dropped = std::move(state_->continuation);
}

}  // namespace mardel::kit
