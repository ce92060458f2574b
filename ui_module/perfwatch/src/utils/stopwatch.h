#pragma once

#include <chrono>
#include <cstdint>

#include "tulo/clock.h"

namespace perfwatch {

// Measures elapsed time on the engine clock's monotonic time, so that tests
// on a manual clock see exact values. Created stopped at zero.
class Stopwatch {
 public:
  // Starts or resumes measuring; nothing when running.
  void start();
  // Stops measuring and keeps the time so far; nothing when stopped.
  void stop();
  // Zero, keeping whether it runs.
  void reset();

  bool isRunning() const { return m_running; }
  std::chrono::microseconds elapsed() const;
  std::int64_t elapsedMilliseconds() const;

 private:
  bool m_running = false;
  tulo::Clock::TimePoint m_startedAt{};
  std::chrono::microseconds m_before{0};
};

}  // namespace perfwatch
