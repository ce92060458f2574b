#pragma once

// The module-wide runtime: the worker pool, the I/O service whose loop occupies
// one worker, and the async scope that owns every detached task.
//
// Start and Cleanup on the script thread; the spawn functions from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/async_scope.h"
#include "kit/io_service.h"
#include "kit/static_thread_pool.h"

namespace mardel {

class UvScheduler;

// How the runtime recognises script errors among the exceptions that escape
// detached tasks. Installed by the addon; without it every exception is a
// standard or unknown one.
struct ScriptErrorHooks {
  // Any thread; touches no script value.
  bool (*isScriptError)(const std::exception_ptr& error) = nullptr;
  // Script thread: the error's message; also clears a pending script exception.
  std::string (*message)(const std::exception_ptr& error) = nullptr;
};

// Wraps `work` so that it starts on a worker of `pool`.
template <typename T>
kit::task<T> ScheduleOnPool(kit::StaticThreadPool& pool, kit::task<T> work) {
  co_await pool.Schedule();
  co_return co_await std::move(work);
}

class Runtime {
 public:
  explicit Runtime(UvScheduler& scheduler) : scheduler_(scheduler) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Creates the scope (count 1), the I/O service and a pool of
  // PoolSize(processors) workers, and starts the I/O loop on one of them.
  void Start(unsigned processors);

  // Tears the runtime down, in this order (queued work never starts once it
  // has begun): stop the I/O service and wait for its loop to end; stop the
  // pool (queued work is destroyed, not run); stop the scheduler; join every
  // worker; destroy the pool's queued work and the service's pending waits;
  // free the I/O service, then the pool; set the scope's count to 0 and free
  // it. A runtime that was not started is left alone; once torn down it may
  // be started again. `releaseLeftovers`, when given, runs once the loop and
  // the workers have stopped and the service has destroyed its pending waits,
  // before it is freed: what tasks that will never run again still hold
  // (descriptors bound to the service) is let go of there.
  void Cleanup(const std::function<void()>& releaseLeftovers = {});

  // Starts a detached task. On the script thread it takes a scheduler
  // reference, runs the task's first steps at once and reports its errors;
  // elsewhere it starts the task on a worker with a catching wrapper.
  void SpawnDetached(kit::task<void> work);

  // Starts a task whose first step is the hop to the script thread. On the
  // script thread it is SpawnDetached; elsewhere it starts at once on the
  // calling thread (no pool hop first), so its request is queued before the
  // caller goes on and before the caller's own task can give back the
  // reference that keeps the scheduler serving.
  void SpawnToScriptThread(kit::task<void> work);

  // Starts a task on a worker in the scope, without a scheduler reference.
  void SpawnOnPool(kit::task<void> work);

  // Runs fn on the script thread: at once when called there, otherwise through
  // the scheduler. When the scheduler refuses, fn is neither run nor destroyed
  // (its script references are the runtime's to free at teardown).
  void RunOnScriptThread(std::move_only_function<void()> fn);

  static void SetScriptErrorHooks(ScriptErrorHooks hooks);

  bool Started() const { return pool_ != nullptr; }
  kit::StaticThreadPool& Pool() { return *pool_; }
  kit::IoService& Io() { return *io_; }
  kit::AsyncScope& Scope() { return *scope_; }
  kit::Executor GetExecutor() const { return pool_->GetExecutor(); }
  UvScheduler& Scheduler() { return scheduler_; }

 private:
  kit::task<void> RunDetachedTask(kit::task<void> work);
  kit::task<void> RunWorkerTask(kit::task<void> work, bool hopToPool);
  kit::task<void> RunScriptThreadCall(std::move_only_function<void()> fn);

  UvScheduler& scheduler_;
  std::unique_ptr<kit::AsyncScope> scope_;
  std::unique_ptr<kit::IoService> io_;
  std::unique_ptr<kit::StaticThreadPool> pool_;
};

}  // namespace mardel
