#pragma once

#include <vector>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/observer/timing_observer.h"

namespace perfwatch {

// Clears the history of the page records on every route change.
class DataController : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;
};

}  // namespace perfwatch
