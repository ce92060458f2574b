#include "kit/events.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

namespace mardel::kit {

namespace internal {

struct EventWaiter {
  std::move_only_function<void(bool)> resume;  // set while linked
  bool linked = false;
  bool withdrawn = false;
  std::list<std::shared_ptr<EventWaiter>>::iterator position;
};

struct EventCore {
  EventCore(bool set, bool autoReset) : isSet(set), autoReset(autoReset) {}

  std::mutex mutex;
  std::list<std::shared_ptr<EventWaiter>> waiters;
  bool isSet;
  const bool autoReset;
  bool closed = false;

  // Unlinks a waiter and hands back its resumption; caller holds the lock.
  std::move_only_function<void(bool)> Unlink(EventWaiter& w) {
    w.linked = false;
    waiters.erase(w.position);
    return std::move(w.resume);
  }
};

namespace {

using Resumption = std::move_only_function<void(bool)>;

// Takes the event when it is set (an auto-reset one is reset by it); caller
// holds the lock.
bool TakeIfSet(EventCore& core) {
  if (!core.isSet) return false;
  if (core.autoReset) core.isSet = false;
  return true;
}

// Completes a wait whose outcome is known inside its own start. Calling the
// handler there would resume the waiter inside its own suspension, one level
// deeper on this thread's stack each time (a loop whose waits keep finding
// their events set would run out of stack): it is posted instead, and the
// waiter continues on a worker.
template <typename Handler>
void CompleteLater(Handler&& handler, bool cancelled) {
  const auto executor = asio::get_associated_executor(handler);
  asio::post(executor,
             [h = std::forward<Handler>(handler), cancelled]() mutable { std::move(h)(cancelled); });
}

struct StartWait {
  std::shared_ptr<EventCore> core;
  std::shared_ptr<EventWaiter> waiter;
  template <typename Handler>
  void operator()(Handler&& handler) const {
    std::unique_lock lock(core->mutex);
    if (waiter->withdrawn) {
      lock.unlock();
      CompleteLater(std::forward<Handler>(handler), true);
      return;
    }
    if (TakeIfSet(*core)) {
      lock.unlock();
      CompleteLater(std::forward<Handler>(handler), false);
      return;
    }
    if (core->closed) {
      lock.unlock();
      [[maybe_unused]] Resumption dropped(std::forward<Handler>(handler));
      return;
    }
    waiter->resume = Resumption(std::forward<Handler>(handler));
    waiter->position = core->waiters.insert(core->waiters.end(), waiter);
    waiter->linked = true;
  }
};

struct WithdrawWait {
  std::shared_ptr<EventCore> core;
  std::shared_ptr<EventWaiter> waiter;
  void operator()() const {
    Resumption resume;
    {
      std::lock_guard lock(core->mutex);
      waiter->withdrawn = true;
      if (waiter->linked) resume = core->Unlink(*waiter);
    }
    if (resume) resume(true);
  }
};

// Unlinks the waiter when the waiting frame goes away without being resumed,
// so nothing resumes a coroutine that no longer exists.
struct WaitRegistration {
  std::shared_ptr<EventCore> core;
  std::shared_ptr<EventWaiter> waiter;
  ~WaitRegistration() {
    Resumption dropped;
    std::lock_guard lock(core->mutex);
    if (waiter->linked) dropped = core->Unlink(*waiter);
  }
};

task<void> WaitOn(std::shared_ptr<EventCore> core, std::stop_token token) {
  if (token.stop_requested()) throw OperationCancelled();
  {
    // An event already set lets the wait pass without suspending: the waiter
    // goes on where it is.
    std::lock_guard lock(core->mutex);
    if (TakeIfSet(*core)) co_return;
  }
  auto waiter = std::make_shared<EventWaiter>();
  WaitRegistration registration{core, waiter};
  std::stop_callback<WithdrawWait> onStop(token, WithdrawWait{core, waiter});
  // Named, not a temporary: no object with a destructor inside a co_await expression.
  StartWait start{core, waiter};
  const bool cancelled =
      co_await asio::async_initiate<const use_task_t&, void(bool)>(std::move(start), use_task);
  if (cancelled) throw OperationCancelled();
}

// Takes the waiters to resume (all, or the first for an auto-reset event) and
// resumes them after the lock is released.
void Release(EventCore& core, bool all, bool latch) {
  std::vector<Resumption> ready;
  {
    std::lock_guard lock(core.mutex);
    while (!core.waiters.empty() && (all || ready.empty())) {
      ready.push_back(core.Unlink(*core.waiters.front()));
    }
    if (latch && (all || ready.empty())) core.isSet = true;
  }
  for (auto& resume : ready) resume(false);
}

void Close(EventCore& core) {
  std::vector<Resumption> dropped;
  std::lock_guard lock(core.mutex);
  core.closed = true;
  core.isSet = false;
  while (!core.waiters.empty()) dropped.push_back(core.Unlink(*core.waiters.front()));
  // The dropped resumptions are destroyed after the lock is released (reverse
  // declaration order), unwinding their coroutines without resuming them.
}

}  // namespace
}  // namespace internal

namespace internal {

EventBase::EventBase(bool initiallySet, bool autoReset)
    : core_(std::make_shared<EventCore>(initiallySet, autoReset)) {}
EventBase::~EventBase() { Close(*core_); }
task<void> EventBase::Wait(std::stop_token token) { return WaitOn(core_, token); }
void EventBase::Reset() {
  std::lock_guard lock(core_->mutex);
  core_->isSet = false;
}
bool EventBase::IsSet() const {
  std::lock_guard lock(core_->mutex);
  return core_->isSet;
}

}  // namespace internal

void ManualResetEvent::Set() { internal::Release(*core_, true, true); }
void ManualResetEvent::Pulse() { internal::Release(*core_, true, false); }
void AutoResetEvent::Set() { internal::Release(*core_, false, true); }

}  // namespace mardel::kit
