#pragma once

// The fixed worker pool that runs mardel's blocking and long work. Awaiting
// Schedule() moves the coroutine onto one of its workers.
//
// Created and destroyed on one thread (the script thread in the addon);
// Schedule() and GetExecutor() from any thread.

#include <asio/async_result.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "kit/executor.h"

namespace mardel::kit {

// Worker count for a machine reporting `hardwareConcurrency` logical
// processors: that number when it is above 3, otherwise 4.
unsigned PoolSize(unsigned hardwareConcurrency) noexcept;

class StaticThreadPool {
 public:
  // Starts `threadCount` workers. When one cannot be created, the workers
  // already started are stopped and joined and the failure (a
  // std::system_error) is thrown.
  explicit StaticThreadPool(unsigned threadCount);
  // Stops (if not yet stopped), joins every worker, and destroys the work still
  // queued without running it.
  ~StaticThreadPool();
  StaticThreadPool(const StaticThreadPool&) = delete;
  StaticThreadPool& operator=(const StaticThreadPool&) = delete;

  Executor GetExecutor() const noexcept { return Executor(state_); }
  unsigned ThreadCount() const noexcept { return threadCount_; }
  // True on the pool's workers.
  bool RunningInThisThread() noexcept { return pool_.get_executor().running_in_this_thread(); }

  // Awaitable: the coroutine continues on a worker.
  auto Schedule() {
    return asio::async_initiate<const use_task_t&, void()>(PostInitiation{state_}, use_task);
  }

  // Stop request: workers finish the item they run and take no more; queued
  // and later posted work is destroyed without running.
  void RequestStop() noexcept;
  // The first half of a stop request: from now on no queued or posted work
  // starts (it is destroyed unrun), while the workers keep what they run.
  void RefuseWork() noexcept;
  // After a stop request: waits until every worker has finished the item it
  // was running and ended. The work still queued is destroyed with the pool,
  // or earlier by DestroyQueued.
  void Join();
  // After Join: destroys the work still queued, unrun.
  void DestroyQueued();
  // False once work is refused (a stop has begun).
  bool AcceptingWork() const noexcept { return state_->accepting.load(std::memory_order_acquire); }

 private:
  struct PostInitiation {
    std::shared_ptr<internal::PoolState> state;
    template <typename Handler>
    void operator()(Handler&& handler) const {
      state->Post(std::forward<Handler>(handler));
    }
  };

  // The pool's scheduler, with no threads of its own: the workers below are
  // started one by one and attach to it, so a worker that cannot be created
  // leaves the ones already running to be stopped and joined.
  asio::thread_pool pool_{0};
  unsigned threadCount_;
  std::shared_ptr<internal::PoolState> state_;
  std::vector<std::thread> workers_;
};

}  // namespace mardel::kit
