/*
 * Computes an animation value from the time since a run began. run() freezes the old run, records
 * start value and time, and starts two timers: one for redraws, one for the end. Late or missed
 * ticks therefore never distort the value.
 */
#include "vorna_video_paly/component/engine_animation.h"

#include <algorithm>
#include <cmath>

namespace vorna {

EngineAnimation::EngineAnimation(std::chrono::milliseconds duration, std::function<void()> onTick,
                                 std::function<void(Status)> onEnd)
    : m_duration(duration), m_onTick(std::move(onTick)), m_onEnd(std::move(onEnd)) {}

std::chrono::milliseconds EngineAnimation::durationOf(Mode mode) const {
  return mode == Mode::reverse && m_reverseDuration ? *m_reverseDuration : m_duration;
}

double EngineAnimation::value() const {
  const std::chrono::milliseconds duration = durationOf(m_mode);
  if (m_mode == Mode::idle || duration.count() <= 0) return m_value;
  // With a 200 ms duration, a reverse run from 0.5 stands at 0.5 - 50 / 200 = 0.25 after 50 ms.
  const double elapsed =
      std::chrono::duration<double, std::milli>(tulo::clock().now() - m_start).count() /
      static_cast<double>(duration.count());
  switch (m_mode) {
    case Mode::forward:
      return std::min(1.0, m_from + elapsed);
    case Mode::reverse:
      return std::max(0.0, m_from - elapsed);
    case Mode::repeat:
      // Keeps the fraction only, so 2.3 durations give 0.3.
      return elapsed - std::floor(elapsed);
    case Mode::idle:
      break;
  }
  return m_value;
}

EngineAnimation::Status EngineAnimation::status() const {
  switch (m_mode) {
    case Mode::forward:
    case Mode::repeat:
      return Status::forward;
    case Mode::reverse:
      return Status::reverse;
    case Mode::idle:
      break;
  }
  return m_value >= 1.0 ? Status::completed : Status::dismissed;
}

void EngineAnimation::forward() {
  run(Mode::forward);
}
void EngineAnimation::reverse() {
  run(Mode::reverse);
}
void EngineAnimation::repeat() {
  m_value = 0;
  run(Mode::repeat);
}

void EngineAnimation::stop() {
  // Must come before the mode changes, because value() needs the running mode and its duration.
  m_value = value();
  m_mode = Mode::idle;
  m_tick.cancel();
  m_end.cancel();
}

void EngineAnimation::reset() {
  stop();
  m_value = 0;
}

void EngineAnimation::run(Mode mode) {
  stop();
  m_from = m_value;
  const double target = mode == Mode::reverse ? 0.0 : 1.0;
  const std::chrono::milliseconds duration = durationOf(mode);
  // With nothing to run, both callbacks are called at once, before forward() or reverse() returns.
  if (mode != Mode::repeat && (m_value == target || duration.count() <= 0)) {
    m_value = target;
    if (m_onTick) m_onTick();
    if (m_onEnd) m_onEnd(status());
    return;
  }
  m_mode = mode;
  m_start = tulo::clock().now();
  m_tick = tulo::Timer::periodic(kTick, [this] {
    if (m_onTick) m_onTick();
  });
  if (mode != Mode::repeat) {
    // From 0.5 back to 0 at 200 ms leaves 100 ms.
    const auto left = std::chrono::milliseconds(static_cast<long long>(
        std::lround(std::abs(target - m_from) * static_cast<double>(duration.count()))));
    m_end = tulo::Timer::singleShot(left, [this] { finish(); });
  }
}

void EngineAnimation::finish() {
  // Sets the exact end value, and reads the mode before it turns idle.
  m_value = m_mode == Mode::reverse ? 0.0 : 1.0;
  m_mode = Mode::idle;
  m_tick.cancel();
  if (m_onTick) m_onTick();
  if (m_onEnd) m_onEnd(status());
}

}  // namespace vorna
