#include "kit/async_scope.h"

#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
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

// A spawned coroutine's share of the count; its end is the coroutine's end.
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
  void operator()(std::exception_ptr) {}
};

// Where SpawnDone runs: inline, also when asked to run it never-blocking.
// Asio posts a spawn's completion when the spawned work never left the
// spawning thread, and on the pool that post wakes a worker to run nothing:
// one thread hand-off per spawn. SpawnDone does nothing, so running it in
// place of the post changes nothing else.
class InlineCompletion {
 public:
  explicit InlineCompletion(Executor pool) noexcept : pool_(std::move(pool)) {}

  template <typename F>
  void execute(F&& f) const {
    std::forward<F>(f)();
  }
  InlineCompletion require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  InlineCompletion require(asio::execution::blocking_t::possibly_t) const noexcept { return *this; }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return asio::execution::blocking.possibly;
  }
  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return pool_.query(asio::execution::context);
  }
  friend bool operator==(const InlineCompletion& a, const InlineCompletion& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const InlineCompletion& a, const InlineCompletion& b) noexcept {
    return !(a == b);
  }

 private:
  Executor pool_;
};

// Runs `work` holding its share of the scope's count: the share goes with
// this frame, as soon as the work has ended (or its frames are destroyed
// unfinished), not once the spawn's completion has been delivered (which
// asio posts when the work never suspended).
task<void> Guarded(task<void> work, ScopeGuard guard) {
  try {
    co_await std::move(work);
  } catch (...) {
    // Spawned work catches its own errors.
  }
}

struct StartJoin {
  std::shared_ptr<internal::ScopeState> state;
  template <typename Handler>
  void operator()(Handler&& handler) const {
    {
      std::lock_guard lock(state->mutex);
      state->continuation = std::forward<Handler>(handler);
    }
    // A task that ends as the joiner suspends (it may still be unwinding on
    // this very thread) resumes the joiner from here, once: the joiner's
    // callers count on a join whose tasks ended at once to come back before
    // the spawn that started it returns.
    state->Decrement();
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
  asio::co_spawn(executor, Guarded(std::move(work), ScopeGuard(state_)),
                 asio::bind_executor(InlineCompletion(executor), SpawnDone{}));
}

task<void> AsyncScope::Join() { return JoinScope(state_); }

void AsyncScope::Abandon() {
  std::move_only_function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  state_->count.store(0, std::memory_order_release);
  dropped = std::move(state_->continuation);
}

}  // namespace mardel::kit
