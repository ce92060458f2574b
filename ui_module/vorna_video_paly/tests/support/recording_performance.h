#pragma once

#include <memory>
#include <vector>

#include "installed.h"
#include "perfwatch/performance.h"

namespace app_test {

// Records every pushed event, in order, and installs itself as the monitor
// for its lifetime.
class RecordingPerformance final : public perfwatch::Performance {
 public:
  void pushEvent(const perfwatch::PerformanceEvent& event) override { events.push_back(event); }

  std::vector<perfwatch::CustomEvent> customEvents() const;
  std::vector<perfwatch::ExceptionEvent> exceptionEvents() const;

  std::vector<perfwatch::PerformanceEvent> events;
};

// A fresh recorder installed as perfwatch::Performance::instance().
using PerformanceRecorderScope =
    Installed<RecordingPerformance, &perfwatch::Performance::setInstance>;

}  // namespace app_test
