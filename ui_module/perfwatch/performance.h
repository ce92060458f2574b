#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "perfwatch/performance_events.h"

namespace perfwatch {

// The monitor's settings.
struct PerformanceConfig {
  // Absent or true: events are dispatched; false: pushEvent drops them.
  std::optional<bool> enabled;
  // Milliseconds of quiet after the last frame that end the wait for the
  // page to become interactive.
  std::int64_t interactionWindow = 0;

  bool operator==(const PerformanceConfig&) const = default;
};

// The module-wide performance monitor. Lives on the UI event loop.
//
// `pushEvent` hands an event at once, on the caller's thread, to the recorders
// subscribed to its kind; it returns nothing and never reports a failure. The
// instance is created on first use; `setInstance` replaces it (tests put a
// recording fake there, the full monitor installs itself the same way).
class Performance {
 public:
  virtual ~Performance() = default;

  // Stores the configuration and sets up the recorders; called once, at
  // start-up. The built-in instance keeps nothing.
  virtual void init(const PerformanceConfig& config);

  // Never throws.
  virtual void pushEvent(const PerformanceEvent& event);

  static Performance& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<Performance> performance);
};

// The monitor's binding mix-in: adds the monitor's frame hooks to the
// application binding. The report uploader's binding includes it. Created
// once, before anything else at start-up; UI event loop only.
class PerformanceTuloBinding {
 public:
  virtual ~PerformanceTuloBinding() = default;
};

}  // namespace perfwatch
