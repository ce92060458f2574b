/*
 * A clock whose time moves only when it is advanced. Timers are ordered by deadline and then id,
 * so those due together fire in the order they were scheduled, and a second map from id to
 * deadline lets cancelTimer rebuild the key. Advancing steps from deadline to deadline and drains
 * posted events around each callback.
 */
#include "tulo/manual_clock.h"

#include "tulo/event_loop.h"

namespace tulo {

ManualClock::ManualClock(WallTime wallStart)
    : m_now(TimePoint(std::chrono::hours(24))), m_wallStart(wallStart), m_start(m_now) {}

Clock::WallTime ManualClock::wallNow() const {
  return m_wallStart + std::chrono::duration_cast<WallTime::duration>(m_now - m_start);
}

Clock::TimerId ManualClock::scheduleTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                          std::function<void()> callback) {
  const TimerId id = m_nextId++;
  const TimePoint deadline = m_now + delay;
  m_timers.emplace(Key{deadline, id},
                   Entry{deadline, interval, std::make_shared<std::function<void()>>(std::move(callback))});
  m_deadlineOf.emplace(id, deadline);
  return id;
}

void ManualClock::cancelTimer(TimerId id) {
  const auto it = m_deadlineOf.find(id);
  if (it == m_deadlineOf.end()) {
    return;
  }
  m_timers.erase(Key{it->second, id});
  m_deadlineOf.erase(it);
}

bool ManualClock::isTimerActive(TimerId id) const { return m_deadlineOf.contains(id); }

std::optional<std::chrono::milliseconds> ManualClock::timeToNextTimer() const {
  if (m_timers.empty()) {
    return std::nullopt;
  }
  // Truncates to whole milliseconds: 1500 microseconds left gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_timers.begin()->first.first - m_now);
}

void ManualClock::advance(std::chrono::milliseconds duration) {
  advanceMicros(duration);
}

void ManualClock::advanceMicros(std::chrono::microseconds duration) {
  const TimePoint target = m_now + (duration.count() > 0 ? duration : std::chrono::microseconds(0));
  for (;;) {
    // Posted tasks may add or cancel timers, so they run before the next one is picked.
    drainPostedEvents();
    if (m_timers.empty() || m_timers.begin()->first.first > target) {
      break;
    }
    auto node = m_timers.extract(m_timers.begin());
    const TimerId id = node.key().second;
    Entry& entry = node.mapped();
    // An overdue timer must not move time backwards.
    if (entry.deadline > m_now) {
      m_now = entry.deadline;
    }
    // Keeps the callable alive if the callback cancels its own timer.
    auto callback = entry.callback;
    if (entry.interval.count() > 0) {
      // Rearmed before the callback so that it can cancel itself. With delay and interval of 10
      // ms, advance(25) fires at 10 and 20 and leaves 30 pending.
      entry.deadline += entry.interval;
      node.key() = Key{entry.deadline, id};
      m_deadlineOf[id] = entry.deadline;
      m_timers.insert(std::move(node));
    } else {
      m_deadlineOf.erase(id);
    }
    (*callback)();
  }
  m_now = target;
  drainPostedEvents();
}

}  // namespace tulo
