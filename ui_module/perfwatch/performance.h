#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/performance_events.h"
#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch/src/driver/performance_tulo_binding.h"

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
// `pushEvent` hands an event at once, on the caller's thread, to the event
// centre, which passes it to the observers subscribed to its kind; it returns
// nothing and never reports a failure. The instance is created on first use;
// `setInstance` replaces it (tests put a recording fake there).
class Performance {
 public:
  // Without a platform the monitor talks to the "perfwatch" channel.
  explicit Performance(std::unique_ptr<PerfwatchPlatform> platform = nullptr);
  virtual ~Performance();
  Performance(const Performance&) = delete;
  Performance& operator=(const Performance&) = delete;

  // Stores the configuration, starts reading the refresh rate and creates the
  // observers, which it owns. Called once, at start-up; a second call is
  // ignored with a warning.
  virtual void init(const PerformanceConfig& config);

  // Dispatches the event unless the configuration switches the monitor off;
  // also before init. Never throws.
  virtual void pushEvent(const PerformanceEvent& event);

  // The configuration init stored, if any.
  const std::optional<PerformanceConfig>& config() const { return m_config; }
  // The display refresh rate (frames per second); 0 until init has read it.
  double refreshRate() const { return m_refreshRate; }
  // The time budget of one frame in microseconds.
  std::int64_t frameBudgetMicros() const { return m_frameBudgetMicros; }

  static Performance& instance();
  // nullptr restores a fresh built-in instance.
  static void setInstance(std::shared_ptr<Performance> performance);

 private:
  QCoro::Task<> initParams();

  std::unique_ptr<PerfwatchPlatform> m_channel;
  std::optional<PerformanceConfig> m_config;
  double m_refreshRate = 0;
  std::int64_t m_frameBudgetMicros = 16666;
  bool m_initialised = false;
  // What init created, in creation order.
  std::vector<std::shared_ptr<void>> m_owned;
};

}  // namespace perfwatch
