#pragma once

#include <array>
#include <string>
#include <vector>

#include "perfwatch/performance_events.h"

namespace perfwatch {

class TimingObserver;

// Routes each event to the observers subscribed to its exact kind, in
// subscription order, then sends the AfterEvent that follows it. Everything
// happens within the call; observers may push further events, which are
// dispatched at once, nested. UI event loop only.
class PerformanceEventCenter {
 public:
  static PerformanceEventCenter& instance();
  // The instance if one exists, without creating it (also during the exit).
  static PerformanceEventCenter* existing();
  // Replaces the instance with an empty one (tests).
  static void resetInstance();

  PerformanceEventCenter() = default;
  ~PerformanceEventCenter();
  PerformanceEventCenter(const PerformanceEventCenter&) = delete;
  PerformanceEventCenter& operator=(const PerformanceEventCenter&) = delete;

  // Adds `observer` to each kind's list, once; it takes part from the next
  // dispatch of that kind on. The centre does not own it.
  void subscribe(TimingObserver& observer, const std::vector<EventKind>& kinds);
  // Takes `observer` off every list; an observer does so when it goes away.
  void unsubscribe(TimingObserver& observer);

  // Pre-deals a router event with the page stack, calls the kind's observers
  // and, unless it is one, dispatches the event's AfterEvent. A failure in any
  // of these stops the rest and is dispatched as an ExceptionEvent instead;
  // nothing escapes.
  void dispatchEvent(const PerformanceEvent& event);

  // How many observers the kind's list holds (inspection).
  std::size_t observerCount(EventKind kind) const { return m_observers.at(kind).size(); }
  // Every subscription made, in order: "<observer type> <event kind>".
  const std::vector<std::string>& subscriptionTrace() const { return m_trace; }

 private:
  void dispatchGuarded(const PerformanceEvent& event);
  void notify(const PerformanceEvent& event);

  std::array<std::vector<TimingObserver*>, kEventKindCount> m_observers;
  std::vector<std::string> m_trace;
  // Above zero while an ExceptionEvent made by the guard is dispatched.
  int m_reportingFailure = 0;
};

// The name of an event kind ("RouterEvent").
std::string eventKindName(EventKind kind);

}  // namespace perfwatch
