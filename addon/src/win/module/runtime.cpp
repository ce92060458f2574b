#include "module/runtime.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "constants.h"
#include "module/uv_scheduler.h"
#include "util/console.h"

namespace mardel {

namespace {

ScriptErrorHooks scriptErrorHooks;
std::mutex scriptErrorHooksMutex;

ScriptErrorHooks CurrentHooks() {
  std::lock_guard lock(scriptErrorHooksMutex);
  return scriptErrorHooks;
}

bool IsScriptError(const std::exception_ptr& error) {
  const auto hooks = CurrentHooks();
  return hooks.isScriptError != nullptr && hooks.message != nullptr && hooks.isScriptError(error);
}

kit::task<void> RunIoLoop(kit::IoService& io) {
  io.ProcessEvents();
  co_return;
}

// Writes the lines of a script error; runs on the script thread, where the
// message can be read. `workerThread` is the id of the worker that caught it,
// 0 when it was caught on the script thread.
void ReportScriptError(const std::exception_ptr& error, long workerThread) {
  const std::string message = CurrentHooks().message(error);
  WriteOut(std::string(text::kSpawnScriptError) + message);
  if (workerThread != 0) {
    WriteErr(std::string(text::kSpawnScriptErrorInThread) + std::to_string(workerThread) + message);
  }
}

// Writes the line of any other escaped exception; any thread.
void ReportOtherError(const std::exception_ptr& error) {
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

void Runtime::SetScriptErrorHooks(ScriptErrorHooks hooks) {
  std::lock_guard lock(scriptErrorHooksMutex);
  scriptErrorHooks = hooks;
}

void Runtime::Start(unsigned processors) {
  // Made aside and kept only once all of them exist: a pool whose workers
  // cannot all be created has stopped and joined the ones it started, and
  // the runtime stays as it was (not started).
  auto scope = std::make_unique<kit::AsyncScope>(1);
  auto io = std::make_unique<kit::IoService>();
  auto pool = std::make_unique<kit::StaticThreadPool>(kit::PoolSize(processors));
  scope_ = std::move(scope);
  io_ = std::move(io);
  pool_ = std::move(pool);
  SpawnOnPool(RunIoLoop(*io_));
}

void Runtime::Cleanup(const std::function<void()>& releaseLeftovers) {
  if (!pool_) return;
  // Work waiting for a worker must not start once cleanup has begun, also on
  // the worker that the I/O loop is about to give back.
  pool_->RefuseWork();
  io_->Stop();
  io_->WaitUntilOutOfLoop();
  pool_->RequestStop();
  scheduler_.Stop();
  // The workers end before the pool is let go: the item a worker is still
  // running may reach the runtime's pool (an executor, a hop) until it ends.
  pool_->Join();
  // What is destroyed here may resume coroutines (a frame's end completes a
  // join), and those may still hop to the pool or start a timed wait: the
  // pool's queue and the service's pending waits go while both still exist,
  // each of them refusing new work, and the service is freed before the pool.
  pool_->DestroyQueued();
  io_->Shutdown();
  if (releaseLeftovers) releaseLeftovers();
  io_.reset();
  pool_.reset();
  scope_->Abandon();
  scope_.reset();
}

void Runtime::SpawnOnPool(kit::task<void> work) {
  scope_->Spawn(ScheduleOnPool(*pool_, std::move(work)), pool_->GetExecutor());
}

void Runtime::SpawnDetached(kit::task<void> work) {
  if (scheduler_.IsMainThread()) {
    scheduler_.AddRef();
    scope_->Spawn(RunDetachedTask(std::move(work)), pool_->GetExecutor());
  } else {
    scope_->Spawn(RunWorkerTask(std::move(work), true), pool_->GetExecutor());
  }
}

void Runtime::SpawnToScriptThread(kit::task<void> work) {
  if (scheduler_.IsMainThread()) {
    SpawnDetached(std::move(work));
  } else {
    scope_->Spawn(RunWorkerTask(std::move(work), false), pool_->GetExecutor());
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
    const long thread = onScriptThread ? 0 : static_cast<long>(gettid());
    const bool scriptError = IsScriptError(error);
    if (!scriptError) ReportOtherError(error);
    // Back to the script thread: a script error is read and freed there, and
    // the reference is given back there.
    if (!onScriptThread) co_await scheduler_.schedule();
    if (scriptError) ReportScriptError(error, thread);
    error = nullptr;
  }
  scheduler_.Release();
}

kit::task<void> Runtime::RunWorkerTask(kit::task<void> work, bool hopToPool) {
  std::exception_ptr error;
  try {
    if (hopToPool) co_await pool_->Schedule();
    co_await std::move(work);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (!IsScriptError(error)) {
    ReportOtherError(error);
    co_return;
  }
  const long thread = scheduler_.IsMainThread() ? 0 : static_cast<long>(gettid());
  RunOnScriptThread([held = std::move(error), thread]() mutable {
    ReportScriptError(held, thread);
    held = nullptr;
  });
}

kit::task<void> Runtime::RunScriptThreadCall(std::move_only_function<void()> fn) {
  PendingCall call{std::move(fn)};
  co_await scheduler_.schedule();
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
