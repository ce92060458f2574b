#pragma once

// The module-wide script-thread scheduler. A coroutine that awaits schedule()
// is resumed on the script thread from the loop's async callback, in
// first-in first-out order, in slices of about 100 ms. The async handle exists
// only while references are held (AddRef/Release), so an idle addon does not
// keep the host loop alive; with no reference a schedule request destroys the
// waiting coroutine.
//
// schedule(), IsMainThread() and the counters from any thread; Init, AddRef,
// Release and Stop belong to the script thread (off-thread AddRef/Release are
// logged and never open or close the handle).

#include <uv.h>

#include <asio/async_result.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "kit/executor.h"

namespace mardel {

class Runtime;

// The script runtime's side of the scheduler: the scopes around each batch of
// resumed coroutines, and the async context they use. Script thread only.
class SchedulerScopes {
 public:
  // Opens the handle scope and the callback scope; throws when it cannot.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Final shutdown: destroys the async context and forgets the environment.
  virtual void Shutdown() = 0;

 protected:
  ~SchedulerScopes() = default;
};

class UvScheduler;

// One coroutine waiting for the script thread.
struct ScheduleOperation {
  UvScheduler* scheduler = nullptr;
  std::move_only_function<void()> handle;
};

class UvScheduler {
 public:
  UvScheduler() = default;
  UvScheduler(const UvScheduler&) = delete;
  UvScheduler& operator=(const UvScheduler&) = delete;

  // Binds the scheduler to the script thread's loop. `scopes` may be null (no
  // script runtime); `runtime` serves the delayed wake-up.
  void Init(uv_loop_t* loop, SchedulerScopes* scopes, Runtime* runtime);

  // Awaitable: continues on the script thread. Every await suspends, also on
  // the script thread.
  auto schedule() {
    return asio::async_initiate<const kit::use_task_t&, void()>(Initiation{this}, kit::use_task);
  }

  bool IsMainThread() const;
  void AddRef();
  void Release();
  void Stop();

  bool IsStopped() const { return stopped_.load(std::memory_order_acquire); }
  std::int32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }
  bool HasHandle() const;
  std::size_t WaitingCount() const;
  // Number of operations ever queued (a probe for ordering tests).
  std::uint64_t EnqueuedCount() const { return enqueued_.load(std::memory_order_acquire); }

 private:
  struct Initiation {
    UvScheduler* scheduler;
    template <typename Handler>
    void operator()(Handler&& handler) const {
      scheduler->Suspend(ScheduleOperation{scheduler, std::forward<Handler>(handler)});
    }
  };

  void Suspend(ScheduleOperation operation);
  void Drain(uv_async_t* fired);
  kit::task<void> DelayedWakeUp(uv_async_t* captured);
  static void OnAsync(uv_async_t* handle);
  static void OnClosed(uv_handle_t* handle);
  void CloseHandleLocked(uv_async_t* handle);

  uv_loop_t* loop_ = nullptr;
  uv_thread_t mainThread_{};
  bool initialised_ = false;
  uv_async_t* asyncHandle_ = nullptr;
  std::atomic<std::int32_t> refCount_{0};
  mutable std::mutex mutex_;
  SchedulerScopes* scopes_ = nullptr;
  Runtime* runtime_ = nullptr;
  std::atomic<bool> stopped_{true};
  std::deque<ScheduleOperation> waiting_;
  std::atomic<bool> resendPending_{false};
  std::atomic<std::uint64_t> enqueued_{0};
};

}  // namespace mardel
