/*
 * Checks that a Runtime runs coroutines on its worker threads while the caller waits in block_on,
 * and what shutdown does with pending tasks and blocking jobs. Coroutines and jobs report through
 * flags that the test owns and passes by reference, so a flag has to outlive the work that writes
 * it. Where shutdown waits on the clock, a helper runs it on a second thread while the test moves
 * a manual clock.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "utils/clock.h"

namespace tessel_vuder::app {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> answer_on_worker(std::thread::id caller, bool& on_other_thread) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  on_other_thread = std::this_thread::get_id() != caller;
  co_return 42;
}

// Throws after resuming through the executor, so the exception has to travel from a worker back to
// the caller of block_on.
asio::awaitable<void> fail() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("step failed");
}

// Blocks its worker until `release` is set; another worker must stay free.
asio::awaitable<void> block_worker(std::atomic<bool>& release) {
  while (!release) std::this_thread::sleep_for(1ms);
  co_return;
}

asio::awaitable<int> release_from_other_worker(std::atomic<bool>& release) {
  release = true;
  co_return 7;
}

// A cancelled wait throws out of the co_await and a destroyed coroutine does not resume, so
// finished stays false unless the hour really passes.
asio::awaitable<void> wait_long(std::atomic<bool>& finished) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  finished = true;
}

TEST(RuntimeTest, MainThreadWaitsForStepsRunOnTheWorkers) {
  Runtime rt;
  EXPECT_GE(rt.worker_count(), 2u);
  bool on_other_thread = false;
  EXPECT_EQ(rt.block_on(answer_on_worker(std::this_thread::get_id(), on_other_thread)), 42);
  EXPECT_TRUE(on_other_thread);
  EXPECT_THROW(rt.block_on(fail()), std::runtime_error);
}

TEST(RuntimeTest, ABlockedWorkerLeavesAnotherToRunWhatItWaitsFor) {
  Runtime rt;
  std::atomic<bool> release{false};
  asio::co_spawn(rt.io(), block_worker(release), asio::detached);
  // Gives block_worker time to occupy a worker. If it starts later it finds release already set
  // and returns, so the test cannot hang on this timing.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.block_on(release_from_other_worker(release)), 7);
}

TEST(RuntimeTest, ShutdownDropsPendingTasks) {
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  {
    Runtime rt;
    asio::co_spawn(rt.io(), wait_long(finished), asio::detached);
    rt.shutdown();
  }
  EXPECT_FALSE(finished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Shuts `rt` down on a thread of its own while the test drives the clock.
class ShutdownOnManualClock {
 public:
  explicit ShutdownOnManualClock(Runtime& rt) {
    // Installed before the thread starts, so that the wait inside shutdown registers with this
    // clock.
    utils::clock::install_manual_clock(&clock_);
    thread_ = std::thread([&rt, this] {
      rt.shutdown();
      done_ = true;
    });
  }
  ~ShutdownOnManualClock() {
    // The thread uses clock_ and done_, so it is joined before the clock is uninstalled and the
    // members go. A test may have called join() already, hence the check.
    if (thread_.joinable()) thread_.join();
    utils::clock::install_manual_clock(nullptr);
  }
  // Waits until the shutdown waits on the clock for the blocking pool.
  void wait_for_bound_wait() {
    while (clock_.pending_waits() == 0 && !done_) std::this_thread::sleep_for(1ms);
  }
  utils::clock::ManualClock& clock() { return clock_; }
  void join() { thread_.join(); }
  bool done() const { return done_; }

 private:
  utils::clock::ManualClock clock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(RuntimeTest, ShutdownAbandonsABlockingJobThatOutlastsItsBound) {
  std::atomic<bool> release{false};
  std::atomic<bool> job_ended{false};
  {
    Runtime rt;
    // May live in the inner scope: the job writes it once, before the wait below can end.
    std::atomic<bool> started{false};
    rt.spawn_blocking([&] {
      started = true;
      while (!release) std::this_thread::sleep_for(1ms);
      job_ended = true;
    });
    while (!started) std::this_thread::sleep_for(1ms);
    ShutdownOnManualClock shutdown(rt);
    shutdown.wait_for_bound_wait();
    // Stops 1 ms short of the bound, where shutdown must still be waiting; the next 1 ms reaches
    // it exactly.
    shutdown.clock().advance(Runtime::kBlockingShutdownBound - 1ms);
    EXPECT_FALSE(shutdown.done());
    shutdown.clock().advance(1ms);
    shutdown.join();
    EXPECT_FALSE(job_ended) << "the job is left running";
  }
  // The abandoned job still uses release and job_ended, so the test waits for its last write
  // before these locals go.
  release = true;
  while (!job_ended) std::this_thread::sleep_for(1ms);
}

TEST(RuntimeTest, ShutdownJoinsBlockingJobsThatEndInTime) {
  Runtime rt;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> job_ended{false};
  std::atomic<bool> stop_seen{false};
  rt.spawn_blocking([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    job_ended = true;
  });
  // A job that gives up on the runtime's stop request.
  rt.spawn_blocking([&, stop = rt.stop_token()] {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    stop_seen = true;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  ShutdownOnManualClock shutdown(rt);
  shutdown.wait_for_bound_wait();
  // The clock is not advanced in this test, so the bound cannot expire and shutdown returns
  // because the jobs ended.
  release = true;
  shutdown.join();
  EXPECT_TRUE(job_ended);
  EXPECT_TRUE(stop_seen);
}

}  // namespace
}  // namespace tessel_vuder::app
