#pragma once

// The executor of every mardel coroutine, and the task type built on it.
//
// Thread rule: a coroutine resumes on the thread that completed what it awaited
// (a pool hop on a pool worker, a timed wait on the I/O loop's thread, the
// script-thread scheduler on the script thread, an event on the thread that set
// it) and stays there until its next await. The executor makes Asio keep to
// that rule: a dispatch runs inline on the calling thread, and only a post (a
// request for a never-blocking execution) goes to the worker pool. Once the pool
// has been shut down, posted work is destroyed without running, which unwinds
// any coroutine frames it owns on the posting thread.
//
// Copyable value type; any thread.

#include <asio/awaitable.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <utility>

namespace mardel::kit {

namespace internal {

// What executors know of their pool. It outlives the pool, so an executor
// copied into a frame that is destroyed late still finds out the pool is gone.
struct PoolState {
  explicit PoolState(asio::thread_pool* p) : pool(p) {}
  asio::thread_pool* pool;
  std::atomic<bool> accepting{true};

  // Runs f on a worker, or destroys it unrun when the pool no longer accepts
  // work, also when that happens while f waits in the queue. (The pool joins its
  // workers before this state can go, so the queued wrapper may keep `this`.)
  template <typename F>
  void Post(F&& f) {
    if (!accepting.load(std::memory_order_acquire)) {
      [[maybe_unused]] auto dropped = std::forward<F>(f);
      return;
    }
    asio::post(pool->get_executor(), [self = this, g = std::forward<F>(f)]() mutable {
      if (self->accepting.load(std::memory_order_acquire)) std::move(g)();
    });
  }
};

}  // namespace internal

class Executor {
 public:
  Executor() noexcept = default;
  explicit Executor(std::shared_ptr<internal::PoolState> state, bool never = false) noexcept
      : state_(std::move(state)), never_(never) {}

  template <typename F>
  void execute(F&& f) const {
    if (!never_) {
      std::forward<F>(f)();
      return;
    }
    if (state_) {
      state_->Post(std::forward<F>(f));
    } else {
      [[maybe_unused]] auto dropped = std::forward<F>(f);
    }
  }

  Executor require(asio::execution::blocking_t::never_t) const noexcept {
    return Executor(state_, true);
  }
  Executor require(asio::execution::blocking_t::possibly_t) const noexcept {
    return Executor(state_, false);
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return never_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                  : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }
  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return *state_->pool;
  }

  friend bool operator==(const Executor& a, const Executor& b) noexcept {
    return a.state_ == b.state_ && a.never_ == b.never_;
  }
  friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<internal::PoolState> state_;
  bool never_ = false;
};

// A coroutine of the kit: lazy, started by awaiting it or by spawning it.
template <typename T = void>
using task = asio::awaitable<T, Executor>;

// Completion token that turns a kit operation into an awaitable of `task`.
using use_task_t = asio::use_awaitable_t<Executor>;
inline constexpr use_task_t use_task{};

}  // namespace mardel::kit
