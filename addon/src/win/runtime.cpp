/*
 * Runs coroutine tasks on a thread pool and brings their endings, errors and closures back to the
 * script thread. Start creates the scope, the I/O service and the pool, and must come before any
 * spawn, since the spawning methods use them unchecked. SpawnDetached wraps the work according to
 * the calling thread, and both wrappers catch what escapes and write it out. Cleanup takes the
 * parts down in a fixed order.
 */
#include "runtime.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>

#include "console.h"
#include "constants.h"
#include "uv_scheduler.h"

namespace mardel {

namespace {

std::atomic<ScriptErrorProbe> scriptErrorProbe{nullptr};

kit::task<void> RunIoLoop(kit::IoService& io) {
  io.ProcessEvents();
  co_return;
}

// Writes the lines for an error that escaped a detached task.
void ReportSpawnError(const std::exception_ptr& error, bool onScriptThread) {
  // The probe gets the first look; when it returns no message, the error is written as an ordinary
  // C++ exception below.
  if (auto probe = scriptErrorProbe.load()) {
    if (auto message = probe(error, onScriptThread)) {
      WriteOut(std::string(text::kSpawnScriptError) + *message);
      if (!onScriptThread) {
        WriteErr(std::string(text::kSpawnScriptErrorInThread) + std::to_string(gettid()) +
                 *message);
      }
      return;
    }
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    WriteOut(std::string(text::kSpawnException) + e.what());
  } catch (...) {
    WriteOut(text::kSpawnUnknown);
  }
}

// Holds a closure meant for the script thread. If the coroutine that carries
// it is destroyed before it ran, the closure is left alone rather than
// destroyed on a foreign thread.
struct PendingCall {
  std::move_only_function<void()> fn;
  ~PendingCall() {
    if (fn) new std::move_only_function<void()>(std::move(fn));  // left to teardown
  }
};

}  // namespace

void Runtime::SetScriptErrorProbe(ScriptErrorProbe probe) { scriptErrorProbe.store(probe); }

void Runtime::Start(unsigned hardwareConcurrency) {
  scope_ = std::make_unique<kit::AsyncScope>(1);
  io_ = std::make_unique<kit::IoService>();
  pool_ = std::make_unique<kit::StaticThreadPool>(kit::PoolSize(hardwareConcurrency));
  SpawnOnPool(RunIoLoop(*io_));
}

void Runtime::Cleanup() {
  // Makes a second call, or one without Start, do nothing.
  if (!pool_) return;
  io_->Stop();
  // The loop runs on a pool thread and uses `io_`, so it has to be left before the pool stops, and
  // `io_` is destroyed after the pool.
  io_->WaitUntilOutOfLoop();
  pool_->RequestStop();
  scheduler_.Stop();
  pool_.reset();
  io_.reset();
  scope_->Abandon();
  scope_.reset();
}

void Runtime::SpawnOnPool(kit::task<void> work) {
  scope_->Spawn(ScheduleOnPool(*pool_, std::move(work)), pool_->GetExecutor());
}

void Runtime::SpawnDetached(kit::task<void> work) {
  if (scheduler_.IsMainThread()) {
    // Taken here on the script thread and given back at the end of RunDetachedTask; the worker
    // path takes no reference.
    scheduler_.AddRef();
    scope_->Spawn(RunDetachedTask(std::move(work)), pool_->GetExecutor());
  } else {
    scope_->Spawn(RunWorkerTask(std::move(work)), pool_->GetExecutor());
  }
}

kit::task<void> Runtime::RunDetachedTask(kit::task<void> work) {
  std::exception_ptr error;
  try {
    auto onPool = ScheduleOnPool(*pool_, std::move(work));
    co_await std::move(onPool);
    co_await scheduler_.schedule();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const bool onScriptThread = scheduler_.IsMainThread();
    ReportSpawnError(error, onScriptThread);
    // Back to the script thread: the error may hold script values, and the
    // reference is given back there.
    if (!onScriptThread) co_await scheduler_.schedule();
    error = nullptr;
  }
  scheduler_.Release();
}

kit::task<void> Runtime::RunWorkerTask(kit::task<void> work) {
  std::exception_ptr error;
  try {
    auto onPool = ScheduleOnPool(*pool_, std::move(work));
    co_await std::move(onPool);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    ReportSpawnError(error, scheduler_.IsMainThread());
    // The last hold on the error is dropped on the script thread, as it may own script values.
    RunOnScriptThread([held = std::move(error)]() mutable { held = nullptr; });
  }
}

kit::task<void> Runtime::RunScriptThreadCall(std::move_only_function<void()> fn) {
  PendingCall call{std::move(fn)};
  co_await scheduler_.schedule();
  // Moved into a local, so the closure is both run and destroyed on the script thread.
  auto now = std::move(call.fn);
  now();
}

void Runtime::RunOnScriptThread(std::move_only_function<void()> fn) {
  if (scheduler_.IsMainThread()) {
    fn();
    return;
  }
  if (scheduler_.IsStopped() || !pool_) {
    PendingCall leftAlone{std::move(fn)};
    return;
  }
  scope_->Spawn(RunScriptThreadCall(std::move(fn)), pool_->GetExecutor());
}

}  // namespace mardel
