#pragma once

// Events that coroutines wait on.
//
// ManualResetEvent: Set() resumes every waiter on the setting thread and lets
// later waits pass until Reset(); Pulse() resumes only the waiters already
// suspended and leaves the event unset.
// AutoResetEvent: each Set() resumes one waiter (the longest waiting); a Set()
// with no waiter lets the next wait pass.
//
// A wait on an event that is already set passes without suspending; a waiter
// is never resumed from inside its own suspension.
//
// A wait takes an optional stop token: a stop request withdraws it, and it
// throws OperationCancelled on the stopping thread. A withdrawn wait is never
// resumed by a later set. Destroying an event destroys the coroutines still
// waiting on it without resuming them. Waiters are never resumed while the
// event's lock is held, so a resumed coroutine may use the event again.
//
// All members from any thread.

#include <memory>
#include <stop_token>

#include "kit/cancellation.h"
#include "kit/executor.h"

namespace mardel::kit {

namespace internal {

struct EventCore;

// What both kinds of event share: the waiting, the reset and the state.
class EventBase {
 public:
  EventBase(const EventBase&) = delete;
  EventBase& operator=(const EventBase&) = delete;

  task<void> Wait(std::stop_token token = {});
  void Reset();
  bool IsSet() const;

 protected:
  EventBase(bool initiallySet, bool autoReset);
  ~EventBase();

  std::shared_ptr<EventCore> core_;
};

}  // namespace internal

class ManualResetEvent : public internal::EventBase {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : EventBase(initiallySet, false) {}

  void Set();
  void Pulse();
};

class AutoResetEvent : public internal::EventBase {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : EventBase(initiallySet, true) {}

  void Set();
};

}  // namespace mardel::kit
