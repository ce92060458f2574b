#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "perfwatch/performance_events.h"
#include "perfwatch/src/event/performance_event_center.h"

namespace perfwatch {

// An observer of events: receives every event of the kinds it lists. One
// that goes away takes itself off the event centre.
class TimingObserver {
 public:
  virtual ~TimingObserver();
  virtual void onReceivedEvent(const PerformanceEvent& event) = 0;
  virtual std::vector<EventKind> subscribedEventList() const = 0;
};

// The base of every recorder. Recorders are made through makeRecorder, which
// subscribes them once they are fully built.
class BaseRecorder : public TimingObserver {};

// Creates a recorder and subscribes it to the event centre for the kinds of
// its subscribedEventList.
template <class T, class... Args>
std::unique_ptr<T> makeRecorder(Args&&... args) {
  auto recorder = std::make_unique<T>(std::forward<Args>(args)...);
  PerformanceEventCenter::instance().subscribe(*recorder, recorder->subscribedEventList());
  return recorder;
}

}  // namespace perfwatch
