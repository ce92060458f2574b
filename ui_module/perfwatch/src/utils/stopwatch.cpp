/*
 * Keeps a total of the finished stretches and adds the time since the last start while running, so
 * stopping and resuming sums the stretches.
 */
#include "perfwatch/src/utils/stopwatch.h"

namespace perfwatch {

void Stopwatch::start() {
  if (m_running) return;
  m_running = true;
  m_startedAt = tulo::clock().now();
}

void Stopwatch::stop() {
  if (!m_running) return;
  // Must come before m_running is cleared, or elapsed() would return the old total.
  m_before = elapsed();
  m_running = false;
}

void Stopwatch::reset() {
  m_before = std::chrono::microseconds{0};
  if (m_running) m_startedAt = tulo::clock().now();
}

std::chrono::microseconds Stopwatch::elapsed() const {
  if (!m_running) return m_before;
  return m_before +
         std::chrono::duration_cast<std::chrono::microseconds>(tulo::clock().now() - m_startedAt);
}

std::int64_t Stopwatch::elapsedMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
}

}  // namespace perfwatch
