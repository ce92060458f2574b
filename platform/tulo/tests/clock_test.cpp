/*
 * Tests timers and coroutine delays in virtual time, and at the end timers on the real Qt event
 * loop. The fixture installs a ManualClock and logs each firing with the milliseconds since the
 * start, so that one list shows both order and time. Advancing the clock steps through the
 * deadlines in turn: a callback sees the time of its own deadline, not the end of the advance. A
 * Timer object owns its timer, so tests keep it in a variable for as long as it should run.
 */
#include "tulo/clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"

namespace tulo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ManualClockTest : public ::testing::Test {
 protected:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start);
  }
  // Records "<label>@<virtual ms>" when the timer fires.
  std::function<void()> record(std::string label) {
    // The time is read when the timer fires, not when record() is called.
    return [this, label] { m_log.push_back(label + "@" + std::to_string(elapsed().count())); };
  }

  // The order matters: the scope refers to the clock, and m_start reads it.
  ManualClock m_clock;
  ScopedClock m_scope{m_clock};
  Clock::TimePoint m_start = m_clock.now();
  std::vector<std::string> m_log;
};

TEST_F(ManualClockTest, FiresDueTimersInDeadlineOrderAndEqualDeadlinesInCreationOrder) {
  std::vector<Timer> timers;
  const std::vector<std::pair<std::string, int>> table = {{"a", 30}, {"b", 10}, {"c", 20},
                                                          {"d", 10}, {"e", 0},  {"f", 31}};
  for (const auto& [label, ms] : table) {
    timers.push_back(Timer::singleShot(std::chrono::milliseconds(ms), record(label)));
  }
  m_clock.advance(30ms);
  // b and d share the deadline 10 and keep their order in the table. f is due at 31, so it stays
  // pending with 1 ms to go.
  EXPECT_THAT(m_log, ElementsAre("e@0", "b@10", "d@10", "c@20", "a@30"));
  EXPECT_EQ(elapsed(), 30ms);
  EXPECT_EQ(m_clock.pendingTimerCount(), 1u);
  EXPECT_EQ(m_clock.timeToNextTimer(), 1ms);
  EXPECT_FALSE(timers[0].isActive());
  EXPECT_TRUE(timers[5].isActive());
}

TEST_F(ManualClockTest, NothingFiresBeforeItsDeadline) {
  Timer t = Timer::singleShot(100ms, record("t"));
  m_clock.advance(99ms);
  EXPECT_TRUE(m_log.empty());
  m_clock.advance(1ms);
  EXPECT_THAT(m_log, ElementsAre("t@100"));

  // To the microsecond: not a microsecond early.
  Timer u = Timer::singleShot(10ms, record("u"));
  m_clock.advanceMicros(9999us);
  EXPECT_THAT(m_log, ElementsAre("t@100"));
  // 100 ms and 9999 us have passed, which leaves 999 us over the whole millisecond: now() is not
  // rounded.
  EXPECT_EQ(m_clock.now().time_since_epoch() % 1ms, 999us);
  m_clock.advanceMicros(1us);
  EXPECT_THAT(m_log, ElementsAre("t@100", "u@110"));
}

TEST_F(ManualClockTest, PeriodicTimerTicksOnScheduleAndKeepsItsCreationPlace) {
  Timer tick = Timer::periodic(100ms, record("tick"));
  Timer later = Timer::singleShot(200ms, record("once"));
  m_clock.advance(350ms);
  // Both timers are due at 200. The tick goes first as the older timer, although its second
  // deadline was set only after "once" was created.
  EXPECT_THAT(m_log, ElementsAre("tick@100", "tick@200", "once@200", "tick@300"));
  m_clock.advance(50ms);
  EXPECT_THAT(m_log.back(), "tick@400");
  EXPECT_TRUE(tick.isActive());
}

TEST_F(ManualClockTest, CancelledTimersNeverFire) {
  Timer cancelled = Timer::singleShot(10ms, record("cancelled"));
  // Moved into an inner scope below, whose end destroys it; that must cancel it like an explicit
  // cancel().
  Timer dropped = Timer::singleShot(10ms, record("dropped"));
  Timer sameTime;
  // Created before the timer it cancels, so at 20 ms it runs first and stops one that is already
  // due.
  Timer canceller = Timer::singleShot(20ms, [&] { sameTime.cancel(); });
  sameTime = Timer::singleShot(20ms, record("same-time"));
  int ticks = 0;
  Timer periodic;
  // Cancels itself from inside its own callback on the second tick, at 10 ms; no third may follow.
  periodic = Timer::periodic(5ms, [&] {
    if (++ticks == 2) {
      periodic.cancel();
    }
  });
  cancelled.cancel();
  { Timer gone = std::move(dropped); }
  m_clock.advance(1s);
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(m_clock.pendingTimerCount(), 0u);
}

TEST_F(ManualClockTest, TimersStartedByCallbacksFireWithinTheSameAdvance) {
  Timer inner;
  // The inner timer counts from the callback's own time: 10 + 15 = 25, still within the advance to
  // 30.
  Timer outer = Timer::singleShot(10ms, [&] { inner = Timer::singleShot(15ms, record("inner")); });
  m_clock.advance(30ms);
  EXPECT_THAT(m_log, ElementsAre("inner@25"));
}

TEST_F(ManualClockTest, WallTimeMovesWithVirtualTime) {
  const auto wallStart = m_clock.wallNow();
  m_clock.advance(1500ms);
  EXPECT_EQ(m_clock.wallNow() - wallStart, 1500ms);
}

TEST_F(ManualClockTest, AdvanceDeliversQueuedTasks) {
  QObject context;
  int runs = 0;
  postTask(&context, [&] {
    ++runs;
    postTask(&context, [&] { ++runs; });
  });
  EXPECT_EQ(runs, 0);
  // Even an advance by zero empties the queue, including the task posted by a task.
  m_clock.advance(0ms);
  EXPECT_EQ(runs, 2);
}

// Runs up to its first delay when called, so "begin" is logged before the caller has the Task.
QCoro::Task<> sleepTwice(std::vector<std::string>* log, const ManualClock* clock,
                         Clock::TimePoint start) {
  auto stamp = [&](const char* what) {
    log->push_back(
        std::string(what) + "@" +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count()));
  };
  stamp("begin");
  co_await delay(250ms);
  stamp("first");
  co_await delay(0ms);
  stamp("zero");
  co_await delay(1s);
  stamp("second");
}

TEST_F(ManualClockTest, CoroutineAwaitingDelayResumesAtTheRightVirtualTime) {
  QCoro::Task<> task = sleepTwice(&m_log, &m_clock, m_start);
  EXPECT_THAT(m_log, ElementsAre("begin@0"));
  m_clock.advance(249ms);
  EXPECT_THAT(m_log, ElementsAre("begin@0"));
  m_clock.advance(1ms);
  EXPECT_THAT(m_log, ElementsAre("begin@0", "first@250", "zero@250"));
  m_clock.advance(2s);
  // The last delay counts from 250, which gives 1250, although this advance runs on to 2250.
  EXPECT_THAT(m_log, ElementsAre("begin@0", "first@250", "zero@250", "second@1250"));
  EXPECT_TRUE(task.isReady());
}

QCoro::Task<> sleepForever(bool* resumed) {
  co_await delay(100ms);
  *resumed = true;
}

TEST_F(ManualClockTest, DroppedTaskStillResumesFromItsDelay) {
  bool resumed = false;
  { auto task = sleepForever(&resumed); }
  // Dropping the Task leaves the coroutine running; its timer must stay.
  EXPECT_EQ(m_clock.pendingTimerCount(), 1u);
  m_clock.advance(100ms);
  EXPECT_TRUE(resumed);
}

TEST(ClockLifetimeTest, TimersOutlivingTheirClockAreForgotten) {
  // A clock installed for a while (a test's) can go while work it timed is
  // still pending; reassigning, cancelling or destroying that work later must
  // leave the clock in force alone.
  ManualClock later;
  Timer reassigned;
  Timer cancelled;
  {
    // Declared before the scope, so the scope ends while its clock still exists.
    ManualClock gone;
    ScopedClock scope(gone);
    reassigned = Timer::singleShot(10ms, [] {});
    cancelled = Timer::periodic(10ms, [] {});
  }
  ScopedClock scope(later);
  EXPECT_FALSE(reassigned.isActive());
  bool fired = false;
  reassigned = Timer::singleShot(10ms, [&] { fired = true; });
  // Must not touch the timer just started on the new clock; the check of fired would show it.
  cancelled.cancel();
  later.advance(1s);
  EXPECT_TRUE(fired);
  EXPECT_EQ(later.pendingTimerCount(), 0u);
}

TEST(SystemClockTest, RunsTimersOnTheQtEventLoop) {
  std::vector<int> order;
  QEventLoop loop;
  int periodicTicks = 0;
  Timer periodic = Timer::periodic(1ms, [&] {
    if (++periodicTicks == 3) {
      order.push_back(3);
      loop.quit();
    }
  });
  Timer first = Timer::singleShot(0ms, [&] { order.push_back(1); });
  Timer cancelled = Timer::singleShot(0ms, [&] { order.push_back(99); });
  cancelled.cancel();
  // Ends the loop after five seconds if the ticks never come, so the test fails instead of
  // hanging.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_THAT(order, ElementsAre(1, 3));
  EXPECT_FALSE(first.isActive());
  EXPECT_TRUE(periodic.isActive());
}

}  // namespace
}  // namespace tulo
