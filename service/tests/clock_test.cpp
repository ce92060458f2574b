/*
 * Tests waits and sleeps against a clock moved by hand, and once against real time. In the manual
 * cases a coroutine or a thread parks on the ManualClock, the test waits until pending_waits()
 * shows it registered, and only then calls advance(). The installed clock and the time scale
 * outlive a case unless reset, so both are put back at the end.
 */
#include "utils/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tessel_vuder::utils::clock {
namespace {

using namespace std::chrono_literals;

// Installs a manual clock and runs an io_context on one thread for the test.
class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_manual_clock(&manual_);
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Dropping the work guard and stopping the context lets run() return, even with waits left
    // over; otherwise the join would hang. The clock is removed only after the worker has ended.
    work_.reset();
    io_.stop();
    worker_.join();
    install_manual_clock(nullptr);
    set_time_scale(1.0);
  }
  // Waits (really) until `done` holds, at most a second.
  template <typename F>
  static bool eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  }

  ManualClock manual_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread worker_;
};

asio::awaitable<void> wait_and_record(Duration fixed, int id, std::vector<int>& order,
                                      std::mutex& m) {
  co_await wait_for(fixed);
  // The worker thread appends while the test thread reads the list.
  std::lock_guard lock(m);
  order.push_back(id);
}

TEST_F(ManualClockTest, WaitsEndWhenTheClockReachesThemInDueOrder) {
  std::vector<int> order;
  std::mutex m;
  asio::co_spawn(io_, wait_and_record(60s, 2, order, m), asio::detached);
  asio::co_spawn(io_, wait_and_record(10s, 1, order, m), asio::detached);
  asio::co_spawn(io_, wait_and_record(3600s, 3, order, m), asio::detached);
  ASSERT_TRUE(eventually([&] { return manual_.pending_waits() == 3; }));

  manual_.advance(9s);
  // Real time in which a wait ended too early could still record itself.
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE([&] {
    std::lock_guard l(m);
    return order.empty();
  }());
  // 9 s + 51 s reaches 60 s, so two waits fall due in one move; 1 must come before 2 although 2
  // was spawned first.
  manual_.advance(51s);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return order.size() == 2;
  }));
  EXPECT_EQ(manual_.pending_waits(), 1u);
  manual_.advance(3540s);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(system_now() - manual_.system_now()),
            0s);
}

TEST_F(ManualClockTest, ScaleShortensFixedWaitsAndBlockingSleeps) {
  set_time_scale(0.001);
  EXPECT_EQ(scaled(65s), 65ms);
  EXPECT_EQ(scaled(500ms), 500us);

  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    sleep_for(3600s);  // 3.6 s of the manual clock
    woke = true;
  });
  ASSERT_TRUE(eventually([&] { return manual_.pending_waits() == 1; }));
  // 3 s is short of the scaled 3.6 s; the next 600 ms complete it.
  manual_.advance(3s);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woke);
  manual_.advance(600ms);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(RealClockTest, ScaledWaitOnTheRealClockIsShort) {
  set_time_scale(0.00001);
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(io, wait_for(3600s), asio::detached);  // 36 ms
  // Returns once the coroutine has finished, as nothing else keeps this context busy.
  io.run();
  const auto took = std::chrono::steady_clock::now() - start;
  set_time_scale(1.0);
  EXPECT_GE(took, 30ms);
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace tessel_vuder::utils::clock
