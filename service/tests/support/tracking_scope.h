#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "https_collector.h"
#include "test_ca.h"

namespace tessel_vuder::app {
class Runtime;
}

// Tracking events of an in-process test go to a loopback HTTPS collector:
// fresh tracking globals, `runtime` as the main runtime and the collector as
// the tracking host while the scope lives; all back to the defaults after.
// The test CA is made once per test program. Test thread only.
namespace tessel_vuder::testing {

class TrackingScope {
 public:
  explicit TrackingScope(app::Runtime& runtime);
  ~TrackingScope();
  TrackingScope(const TrackingScope&) = delete;
  TrackingScope& operator=(const TrackingScope&) = delete;

  HttpsCollector& collector() { return *collector_; }
  // The query of each event named `name`, in arrival order.
  std::vector<std::multimap<std::string, std::string>> events_named(const std::string& name) const;

 private:
  std::unique_ptr<HttpsCollector> collector_;
};

}  // namespace tessel_vuder::testing
