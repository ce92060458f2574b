/*
 * Runs callbacks after a delay or at an interval, on a clock that can be swapped. Timer and
 * DelayAwaiter ask the clock in force for a timer through Clock::startTimer, which wraps the
 * callback in its error zone and passes it to the clock's own scheduleTimer. They keep a handle to
 * that clock and lock it before each use, so cancelling after the clock has gone does nothing.
 */
#include "tulo/clock.h"

#include <QObject>
#include <QTimer>
#include <unordered_map>

#include "tulo/error_zone.h"

namespace tulo {
namespace {

// The default clock: one QTimer per timer, on the thread that starts it.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }

  void cancelTimer(TimerId id) override {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) {
      return;
    }
    QTimer* timer = it->second;
    m_timers.erase(it);
    timer->stop();
    // This may run inside the timer's own timeout handler, so deleting at once would destroy the
    // lambda still executing.
    timer->deleteLater();
  }

  bool isTimerActive(TimerId id) const override { return m_timers.contains(id); }

 protected:
  TimerId scheduleTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                        std::function<void()> callback) override {
    const TimerId id = m_nextId++;
    auto* timer = new QTimer();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(delay);
    const bool periodic = interval.count() > 0;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [this, id, timer, interval, periodic, callback] {
                       if (periodic) {
                         // The first shot waits `delay`; the following ones `interval`.
                         if (timer->isSingleShot()) {
                           // With delay 100 and interval 20 the shots come at about 100, 120 and
                           // 140 ms.
                           timer->setSingleShot(false);
                           timer->start(interval);
                         }
                       } else {
                         // Removed before the callback runs, so the callback already sees its
                         // timer as inactive. A periodic timer stays registered and can be
                         // cancelled from its callback.
                         cancelTimer(id);
                       }
                       callback();
                     });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
  }

 private:
  // Ids start at 1 because Timer and DelayAwaiter take 0 to mean no timer.
  TimerId m_nextId = 1;
  std::unordered_map<TimerId, QTimer*> m_timers;
};

Clock* g_clock = nullptr;

}  // namespace

Clock::TimerId Clock::startTimer(std::chrono::milliseconds delay,
                                 std::chrono::milliseconds interval,
                                 std::function<void()> callback) {
  if (delay.count() < 0) {
    delay = std::chrono::milliseconds(0);
  }
  // The zone is taken when the timer starts, not when it fires. Exceptions go to that zone instead
  // of escaping into the event loop.
  auto zoned = [zone = ErrorZone::current(), callback = std::move(callback)] {
    ErrorZone::Scope scope(zone);
    try {
      callback();
    } catch (...) {
      zone.report(std::current_exception());
    }
  };
  return scheduleTimer(delay, interval, std::move(zoned));
}

Clock& systemClock() {
  // Never destroyed: timers may still be registered when the process exits.
  static auto* instance = new SystemClock();
  return *instance;
}

Clock& clock() {
  return g_clock ? *g_clock : systemClock();
}

// Scopes must end in reverse order of creation, since each restores the clock it found.
ScopedClock::ScopedClock(Clock& clock) : m_previous(g_clock) {
  g_clock = &clock;
}

ScopedClock::~ScopedClock() {
  g_clock = m_previous;
}

Timer::~Timer() {
  cancel();
}

Timer::Timer(Timer&& other) noexcept : m_clock(std::move(other.m_clock)), m_id(other.m_id) {
  other.m_clock.reset();
  other.m_id = 0;
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    m_clock = std::move(other.m_clock);
    m_id = other.m_id;
    other.m_clock.reset();
    other.m_id = 0;
  }
  return *this;
}

Timer Timer::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  Clock& c = clock();
  return Timer(c, c.startTimer(delay, std::chrono::milliseconds(0), std::move(callback)));
}

Timer Timer::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
  // SystemClock treats an interval of 0 as a single shot, so the shortest period is 1 ms.
  if (interval.count() <= 0) {
    interval = std::chrono::milliseconds(1);
  }
  Clock& c = clock();
  return Timer(c, c.startTimer(interval, interval, std::move(callback)));
}

void Timer::cancel() {
  if (const auto alive = m_clock.lock(); alive && m_id) {
    (*alive)->cancelTimer(m_id);
  }
  m_clock.reset();
  m_id = 0;
}

bool Timer::isActive() const {
  const auto alive = m_clock.lock();
  return alive && m_id && (*alive)->isTimerActive(m_id);
}

// A coroutine destroyed while suspended must not be resumed by a late timer.
DelayAwaiter::~DelayAwaiter() {
  if (const auto alive = m_clock.lock(); alive && m_timer) {
    (*alive)->cancelTimer(m_timer);
  }
}

void DelayAwaiter::await_suspend(std::coroutine_handle<> handle) {
  Clock& c = clock();
  m_clock = c.handle();
  m_timer = c.startTimer(m_duration, std::chrono::milliseconds(0), [this, handle] {
    // Cleared first, because resuming may destroy this awaiter; no member may be touched
    // afterwards.
    m_timer = 0;
    handle.resume();
  });
}

}  // namespace tulo
