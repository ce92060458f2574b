#pragma once

#include <memory>

#include "perfwatch/performance_events.h"

namespace perfwatch {

// The module-wide performance monitor. Lives on the UI event loop.
//
// `pushEvent` hands an event at once, on the caller's thread, to the recorders
// subscribed to its kind; it returns nothing and never reports a failure. The
// instance is created on first use; `setInstance` replaces it (tests put a
// recording fake there, the full monitor installs itself the same way).
class Performance {
 public:
  virtual ~Performance() = default;

  // Never throws.
  virtual void pushEvent(const PerformanceEvent& event);

  static Performance& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<Performance> performance);
};

}  // namespace perfwatch
