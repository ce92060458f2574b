#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "tulo/clock.h"

namespace vorna {

// A value in 0..1 driven linearly by the engine clock, so that tests step it
// on the manual clock. It runs forwards to 1, backwards to 0, or repeats
// 0 → 1 without end; `value()` is always computed from the clock, a periodic
// tick asks the owner to redraw, and a timer due exactly at the end settles
// the value and reports the end. UI event loop only.
class EngineAnimation {
 public:
  enum class Status { dismissed, forward, reverse, completed };
  static constexpr std::chrono::milliseconds kTick{16};

  EngineAnimation(std::chrono::milliseconds duration, std::function<void()> onTick = {},
                  std::function<void(Status)> onEnd = {});

  // Runs backwards over `duration` instead of the forward duration.
  void setReverseDuration(std::chrono::milliseconds duration) { m_reverseDuration = duration; }

  // Runs towards 1 (or 0) from where the value is now; the time taken is the
  // part of the duration that is left.
  void forward();
  void reverse();
  // Runs 0 → 1 over the duration, over and over.
  void repeat();
  // Freezes the value where it is.
  void stop();
  // Stops and puts the value back to 0.
  void reset();

  double value() const;
  Status status() const;
  bool isAnimating() const { return m_mode != Mode::idle; }

 private:
  enum class Mode { idle, forward, reverse, repeat };
  void run(Mode mode);
  void finish();
  std::chrono::milliseconds durationOf(Mode mode) const;

  std::chrono::milliseconds m_duration;
  std::optional<std::chrono::milliseconds> m_reverseDuration;
  std::function<void()> m_onTick;
  std::function<void(Status)> m_onEnd;
  Mode m_mode = Mode::idle;
  double m_from = 0;
  double m_value = 0;
  tulo::Clock::TimePoint m_start{};
  tulo::Timer m_tick;
  tulo::Timer m_end;
};

}  // namespace vorna
