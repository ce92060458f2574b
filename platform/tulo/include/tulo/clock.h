#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

namespace tulo {

// The engine clock: the current time and the timers of everything that runs on
// the engine's event loop. The default clock uses Qt timers and the steady
// clock; tests install a ManualClock. Every timer callback runs in the error
// zone that was current when the timer was started. Engine thread only.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  using TimerId = std::uint64_t;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Lets a timer's holder reach this clock only while it exists: a clock
  // installed for a while (a test's manual clock) can go while work it timed
  // is still pending, and cancelling that work afterwards must do nothing.
  std::weak_ptr<Clock* const> handle() const { return m_handle; }

  // Monotonic time, for measuring intervals.
  virtual TimePoint now() const = 0;
  // Calendar time.
  virtual WallTime wallNow() const = 0;

  // Starts a timer that calls `callback` after `delay`, and then every
  // `interval` when `interval` is positive. Returns a non-zero id.
  TimerId startTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                     std::function<void()> callback);
  // Stops a timer; an unknown or finished id is ignored.
  virtual void cancelTimer(TimerId id) = 0;
  // Whether the timer will still fire.
  virtual bool isTimerActive(TimerId id) const = 0;

 protected:
  virtual TimerId scheduleTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                std::function<void()> callback) = 0;

 private:
  std::shared_ptr<Clock* const> m_handle = std::make_shared<Clock* const>(this);
};

// The clock in force: the innermost ScopedClock's, else the default clock.
Clock& clock();

// The default clock (Qt timers, steady and system clocks).
Clock& systemClock();

// Installs `clock` as the engine clock for its lifetime (tests); nests.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

// A timer owned by its holder: destroying or reassigning it cancels it (a
// timer whose clock has gone is simply forgotten). Engine thread only.
class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  static Timer singleShot(std::chrono::milliseconds delay, std::function<void()> callback);
  static Timer periodic(std::chrono::milliseconds interval, std::function<void()> callback);

  void cancel();
  bool isActive() const;

 private:
  Timer(const Clock& clock, Clock::TimerId id) : m_clock(clock.handle()), m_id(id) {}
  std::weak_ptr<Clock* const> m_clock;
  Clock::TimerId m_id = 0;
};

// Awaitable returned by delay(): resumes the awaiting coroutine from a timer
// of the engine clock. Destroying a suspended coroutine cancels the timer.
// Engine thread.
class DelayAwaiter {
 public:
  explicit DelayAwaiter(std::chrono::milliseconds duration) : m_duration(duration) {}
  ~DelayAwaiter();
  // Movable before it is awaited (awaitable adaptors move it into place).
  DelayAwaiter(DelayAwaiter&& other) noexcept
      : m_duration(other.m_duration), m_clock(std::move(other.m_clock)), m_timer(other.m_timer) {
    other.m_timer = 0;
  }
  DelayAwaiter& operator=(DelayAwaiter&&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle);
  void await_resume() const noexcept {}

 private:
  std::chrono::milliseconds m_duration;
  std::weak_ptr<Clock* const> m_clock;
  Clock::TimerId m_timer = 0;
};

// `co_await tulo::delay(500ms);` waits on the engine clock (always suspends,
// also for a zero duration).
inline DelayAwaiter delay(std::chrono::milliseconds duration) {
  return DelayAwaiter(duration);
}

}  // namespace tulo
