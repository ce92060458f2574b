/*
 * Checks where an exception ends up when code run in an ErrorZone throws at once, from a timer,
 * from a coroutine after a wait, or from a queued task. Work belongs to the zone in which it was
 * started, even if it runs after run() has returned. Timers move with m_clock.advance() and queued
 * tasks run in drainPostedEvents(), so the tests fix the order of events. Errors outside such a
 * zone go to standard error and are posted to registered listeners.
 */
#include "tulo/error_zone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"

namespace tulo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ErrorZoneTest : public ::testing::Test {
 protected:
  ManualClock m_clock;
  // Declared after the clock so that it is undone first, while the clock it refers to still
  // exists.
  ScopedClock m_scope{m_clock};
  std::vector<std::string> m_errors;
  ErrorZone m_zone{[this](std::exception_ptr e) { m_errors.push_back(describeException(e)); }};
};

TEST_F(ErrorZoneTest, SynchronousThrowReachesTheHandlerOnce) {
  bool after = false;
  m_zone.run([] { throw std::runtime_error("boom"); });
  after = true;
  EXPECT_THAT(m_errors, ElementsAre("boom"));
  EXPECT_TRUE(after);
}

TEST_F(ErrorZoneTest, TimerCallbackThrowReachesTheZoneItWasStartedInAndTheLoopGoesOn) {
  std::vector<Timer> timers;
  int laterRuns = 0;
  m_zone.run([&] {
    timers.push_back(Timer::singleShot(10ms, [] { throw std::runtime_error("timer failed"); }));
    timers.push_back(Timer::periodic(20ms, [&] {
      ++laterRuns;
      throw std::logic_error("tick failed");
    }));
  });
  // A timer started outside the zone later is not affected by it.
  timers.push_back(Timer::singleShot(30ms, [&] { ++laterRuns; }));
  // By 45 ms the single shot has fired at 10, the periodic timer at 20 and 40, and the outside
  // timer at 30. So laterRuns is 2 + 1 = 3, and throwing does not stop the periodic timer.
  m_clock.advance(45ms);
  EXPECT_THAT(m_errors, ElementsAre("timer failed", "tick failed", "tick failed"));
  EXPECT_EQ(laterRuns, 3);
}

// The message is taken by value because the coroutine reads it after the wait, when the caller's
// string may be gone.
QCoro::Task<> failAfter(std::chrono::milliseconds wait, std::string message) {
  co_await delay(wait);
  throw std::runtime_error(message);
}

QCoro::Task<> spawnChildAfterDelay() {
  co_await delay(5ms);
  // Started after a resumption: must still belong to the zone.
  spawn(failAfter(5ms, "child failed"));
  // Cancelled at once, so its error must not turn up next to "child failed".
  Timer::singleShot(1ms, [] { throw std::runtime_error("child timer failed"); }).cancel();
}

TEST_F(ErrorZoneTest, CoroutineThrowAfterAwaitReachesTheHandlerOnce) {
  bool survivorDone = false;
  m_zone.run([&] { spawn(failAfter(100ms, "coroutine failed")); });
  Timer survivorTimer = Timer::singleShot(200ms, [&] { survivorDone = true; });
  m_clock.advance(99ms);
  EXPECT_TRUE(m_errors.empty());
  // Goes from 99 to 299 ms, past the throw at 100 and the survivor at 200.
  m_clock.advance(200ms);
  EXPECT_THAT(m_errors, ElementsAre("coroutine failed"));
  EXPECT_TRUE(survivorDone);
}

TEST_F(ErrorZoneTest, TasksSpawnedAfterAResumptionStayInTheZone) {
  m_zone.run([&] { spawn(spawnChildAfterDelay()); });
  m_clock.advance(20ms);
  EXPECT_THAT(m_errors, ElementsAre("child failed"));
}

TEST_F(ErrorZoneTest, QueuedTasksRunInTheZoneOfThePoster) {
  QObject context;
  m_zone.run([&] { postTask(&context, [] { throw std::runtime_error("queued failed"); }); });
  drainPostedEvents();
  EXPECT_THAT(m_errors, ElementsAre("queued failed"));
}

TEST_F(ErrorZoneTest, NestedZoneTakesPrecedenceAndOuterIsRestored) {
  std::vector<std::string> inner;
  ErrorZone innerZone([&](std::exception_ptr e) { inner.push_back(describeException(e)); });
  m_zone.run([&] {
    innerZone.run([] { throw std::runtime_error("inner"); });
    EXPECT_EQ(ErrorZone::current(), m_zone);
    throw std::runtime_error("outer");
  });
  EXPECT_THAT(inner, ElementsAre("inner"));
  EXPECT_THAT(m_errors, ElementsAre("outer"));
}

TEST_F(ErrorZoneTest, ErrorsOutsideAnyZoneAndFailingHandlersOnlyReachStandardError) {
  ErrorZone throwingHandler([](std::exception_ptr) { throw std::runtime_error("handler broke"); });
  ::testing::internal::CaptureStderr();
  // 42 is no std::exception and still reaches the handler, whose own exception then goes to
  // standard error instead of leaving run().
  throwingHandler.run([] { throw 42; });
  spawn(failAfter(1ms, "nobody listens"));
  m_clock.advance(1ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("handler broke"));
  EXPECT_THAT(err, ::testing::HasSubstr("nobody listens"));
  EXPECT_TRUE(m_errors.empty());
}

TEST_F(ErrorZoneTest, RootZoneErrorsArePostedToTheListenersOfLiveContexts) {
  std::vector<std::string> heard;
  auto gone = std::make_unique<QObject>();
  QObject kept;
  const auto keptId = ErrorZone::addUncaughtListener(&kept, [&](const ErrorZone::UncaughtError& e) {
    heard.push_back(e.message + " / " + e.stack);
  });
  const auto goneId = ErrorZone::addUncaughtListener(
      gone.get(), [&](const ErrorZone::UncaughtError&) { heard.push_back("gone"); });
  const auto throwingId = ErrorZone::addUncaughtListener(
      &kept, [](const ErrorZone::UncaughtError&) { throw std::runtime_error("listener broke"); });
  gone.reset();

  ::testing::internal::CaptureStderr();
  postTask(&kept, [] { throw std::logic_error("stray"); });
  EXPECT_TRUE(heard.empty());
  // One drain covers both steps: the task throws, and the listener calls posted by that error run
  // too. The listener tied to gone is skipped, as its context was deleted before the error.
  drainPostedEvents();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The line of the root zone, then the failing listener's, which is not
  // delivered again.
  EXPECT_EQ(err,
            "tulo: uncaught exception: stray\n"
            "tulo: uncaught-error listener failed: listener broke\n");
  EXPECT_THAT(heard, ElementsAre("stray / std::logic_error"));
  // Zones of their own keep their errors.
  m_zone.run([] { throw std::runtime_error("zoned"); });
  drainPostedEvents();
  EXPECT_EQ(heard.size(), 1u);

  // The registrations don't end with the test by themselves, and two of the listeners hold a
  // reference to the local heard, so they must be removed before the test returns.
  for (const auto id : {keptId, goneId, throwingId}) ErrorZone::removeUncaughtListener(id);
  ::testing::internal::CaptureStderr();
  postTask(&kept, [] { throw std::logic_error("unheard"); });
  drainPostedEvents();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace tulo
