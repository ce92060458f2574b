#include "module/uv_scheduler.h"

#include <chrono>
#include <cstdlib>

#include "constants.h"
#include "module/runtime.h"
#include "util/console.h"
#include "util/monotonic_clock.h"

namespace mardel {

namespace {

constexpr std::int64_t kSliceNanoseconds = 100'000'000;
constexpr auto kResendDelay = std::chrono::milliseconds(100);

}  // namespace

void UvScheduler::Init(uv_loop_t* loop, SchedulerScopes* scopes, Runtime* runtime) {
  std::lock_guard lock(mutex_);
  loop_ = loop;
  scopes_ = scopes;
  runtime_ = runtime;
  mainThread_ = uv_thread_self();
  initialised_ = true;
  refCount_.store(0);
  stopped_.store(false);
}

bool UvScheduler::IsMainThread() const {
  if (!initialised_) return false;
  const uv_thread_t self = uv_thread_self();
  return uv_thread_equal(&mainThread_, &self) != 0;
}

bool UvScheduler::HasHandle() const {
  std::lock_guard lock(mutex_);
  return asyncHandle_ != nullptr;
}

std::size_t UvScheduler::WaitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void UvScheduler::OnAsync(uv_async_t* handle) {
  static_cast<UvScheduler*>(handle->data)->Drain(handle);
}

void UvScheduler::OnClosed(uv_handle_t* handle) { std::free(handle); }

void UvScheduler::CloseHandleLocked(uv_async_t* handle) {
  uv_close(reinterpret_cast<uv_handle_t*>(handle), &UvScheduler::OnClosed);
}

void UvScheduler::AddRef() {
  std::lock_guard lock(mutex_);
  if (!IsMainThread()) {
    WriteErr(text::kAddRefOffThread);
    // A worker never starts the scheduler: only a count above 0 grows.
    if (refCount_.load() > 0) refCount_.fetch_add(1);
    return;
  }
  if (refCount_.fetch_add(1) != 0) return;
  if (asyncHandle_ != nullptr &&
      uv_is_active(reinterpret_cast<uv_handle_t*>(asyncHandle_)) != 0) {
    CloseHandleLocked(asyncHandle_);
  }
  auto* handle = static_cast<uv_async_t*>(std::calloc(1, sizeof(uv_async_t)));
  if (handle == nullptr) throw std::bad_alloc();
  handle->data = this;
  uv_async_init(loop_, handle, &UvScheduler::OnAsync);
  asyncHandle_ = handle;
  stopped_.store(false);
  resendPending_.store(false);
}

void UvScheduler::Release() {
  std::deque<ScheduleOperation> discarded;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (!IsMainThread()) {
    WriteErr(text::kReleaseOffThread);
    if (refCount_.fetch_sub(1) == 1) stopped_.store(true);
    return;
  }
  if (refCount_.fetch_sub(1) != 1) return;
  stopped_.store(true);
  if (asyncHandle_ != nullptr) {
    discarded.swap(waiting_);
    CloseHandleLocked(asyncHandle_);
  }
  asyncHandle_ = nullptr;
}

void UvScheduler::Stop() {
  std::deque<ScheduleOperation> doomed;
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true);
    refCount_.store(0);
    if (scopes_ != nullptr) scopes_->Shutdown();
    doomed.swap(waiting_);
    if (asyncHandle_ != nullptr &&
        uv_is_active(reinterpret_cast<uv_handle_t*>(asyncHandle_)) != 0) {
      CloseHandleLocked(asyncHandle_);
    }
    asyncHandle_ = nullptr;
  }
  // Front to back, outside the lock: the frames' destructors may use the
  // scheduler, which now refuses everything.
  while (!doomed.empty()) doomed.pop_front();
}

void UvScheduler::Suspend(ScheduleOperation operation) {
  {
    // The stop check, the push and the wake-up share one critical section with
    // the handle's close, so the handle cannot be closed and freed in between.
    std::lock_guard lock(mutex_);
    if (!stopped_.load() && asyncHandle_ != nullptr) {
      waiting_.push_back(std::move(operation));
      enqueued_.fetch_add(1);
      if (!resendPending_.load()) uv_async_send(asyncHandle_);
      return;
    }
  }
  WriteOut(text::kScheduleStopped);
  // `operation` goes out of scope here: the coroutine is destroyed, never resumed.
}

void UvScheduler::Drain(uv_async_t* fired) {
  const std::int64_t t0 = MonotonicNanoseconds();
  if (scopes_ != nullptr) {
    try {
      scopes_->Open();
    } catch (...) {
      return;  // no scopes, no script work; the queue waits for the next wake-up
    }
  }
  for (;;) {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (stopped_.load() || waiting_.empty() || fired != asyncHandle_) break;
      next = std::move(waiting_.front().handle);
      waiting_.pop_front();
    }
    next();
    if (MonotonicNanoseconds() - t0 > kSliceNanoseconds) break;
  }
  if (scopes_ != nullptr) scopes_->Close();

  std::size_t left = 0;
  {
    std::lock_guard lock(mutex_);
    const bool active = uv_is_active(reinterpret_cast<uv_handle_t*>(fired)) != 0;
    if (stopped_.load() && active && fired == asyncHandle_) {
      asyncHandle_ = nullptr;
      CloseHandleLocked(fired);
      return;
    }
    if (!active) return;
    left = waiting_.size();
  }
  if (left == 0 || runtime_ == nullptr) return;
  // The slice ran out with work left: let the loop breathe, wake up again later.
  resendPending_.store(true);
  runtime_->SpawnOnPool(DelayedWakeUp(fired));
}

kit::task<void> UvScheduler::DelayedWakeUp(uv_async_t* captured) {
  co_await runtime_->Io().ScheduleAfter(kResendDelay);
  resendPending_.store(false);
  {
    std::lock_guard lock(mutex_);
    if (!stopped_.load() && captured == asyncHandle_) {
      uv_async_send(captured);
      co_return;
    }
  }
  WriteErr(text::kUnexpectedStop);
}

}  // namespace mardel
