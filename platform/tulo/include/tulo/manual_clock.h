#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "tulo/clock.h"

namespace tulo {

// A clock whose time moves only when a test advances it. Due timers fire in
// deadline order, equal deadlines in the order the timers were started (a
// periodic timer keeps its place), each seeing now() equal to its deadline.
// Tasks queued on the event loop (messenger deliveries and replies) are
// drained before each timer fires and once more at the end. Engine thread only.
class ManualClock : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::milliseconds(1'700'000'000'000)));

  TimePoint now() const override { return m_now; }
  WallTime wallNow() const override;
  void cancelTimer(TimerId id) override;
  bool isTimerActive(TimerId id) const override;

  // Moves time forward by `duration`, firing every timer that falls due on the
  // way, including timers started by callbacks meanwhile.
  void advance(std::chrono::milliseconds duration);
  // The same, to the microsecond (a separate name, so that calls with seconds
  // or minutes still pick one form).
  void advanceMicros(std::chrono::microseconds duration);
  // Number of timers that will still fire.
  std::size_t pendingTimerCount() const { return m_timers.size(); }
  // Time left until the earliest pending timer.
  std::optional<std::chrono::milliseconds> timeToNextTimer() const;

 protected:
  TimerId scheduleTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                        std::function<void()> callback) override;

 private:
  struct Entry {
    TimePoint deadline;
    std::chrono::milliseconds interval;
    std::shared_ptr<std::function<void()>> callback;
  };
  // Key: (deadline, creation sequence = timer id) gives the firing order.
  using Key = std::pair<TimePoint, TimerId>;

  TimePoint m_now;
  WallTime m_wallStart;
  TimePoint m_start;
  TimerId m_nextId = 1;
  std::map<Key, Entry> m_timers;
  std::map<TimerId, TimePoint> m_deadlineOf;
};

}  // namespace tulo
