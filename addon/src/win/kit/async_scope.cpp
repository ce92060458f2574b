#include "kit/async_scope.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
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
    const auto executor = asio::get_associated_executor(handler);
    {
      std::lock_guard lock(state->mutex);
      state->continuation = std::forward<Handler>(handler);
    }
    if (state->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last task ended while the joiner was suspending: resumed from here
    // it would run inside its own suspension, a level deeper on this stack;
    // it goes on from a worker instead.
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(state->mutex);
      next = std::move(state->continuation);
    }
    if (next) asio::post(executor, std::move(next));
  }
};

task<void> JoinScope(std::shared_ptr<internal::ScopeState> state) {
  // Nothing spawned is alive: the scope gives up its count and the joiner
  // goes on where it is, without suspending.
  std::int64_t alone = 1;
  if (state->count.compare_exchange_strong(alone, 0, std::memory_order_acq_rel)) co_return;
  // Named, not a temporary: no object with a destructor inside a co_await expression.
  StartJoin start{std::move(state)};
  co_await asio::async_initiate<const use_task_t&, void()>(std::move(start), use_task);
}

}  // namespace

AsyncScope::AsyncScope(std::int64_t initialCount)
    : state_(std::make_shared<internal::ScopeState>(initialCount)) {}

void AsyncScope::Spawn(task<void> work, const Executor& executor) {
  state_->count.fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(executor, std::move(work), SpawnDone{ScopeGuard(state_)});
}

task<void> AsyncScope::Join() { return JoinScope(state_); }

void AsyncScope::Abandon() {
  std::move_only_function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  state_->count.store(0, std::memory_order_release);
  dropped = std::move(state_->continuation);
}

}  // namespace mardel::kit
