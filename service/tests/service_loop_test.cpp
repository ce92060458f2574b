// The stop flag, the service task and the hourly update loop, in process on a
// manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/runtime.h"
#include "log_capture.h"
#include "service/update.h"
#include "utils/clock.h"
#include "utils/watch.h"

namespace tessel_vuder::service::update {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using utils::watch::Wake;
namespace clock = utils::clock;
constexpr clock::Duration kPeriod = kUpdateInterval;

// Polls `done` in real time (the tasks run on the runtime's threads); false
// after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

template <typename T>
std::future<T> start(app::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.io(), std::move(task), asio::use_future);
}

bool ready(std::future<void>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

asio::awaitable<Wake> wait_change(StopReceiver& reader) {
  auto change = reader.changed();
  co_return co_await std::move(change);
}

TEST(StopFlagTest, ChangesWakeReadersCopiesKeepWhatTheyHadSeenAndTheWritersEndCloses) {
  app::Runtime runtime;
  struct Case {
    const char* name;
    std::function<void(StopSender&, StopReceiver&)> before;  // with the flag's ends
    Wake expected;
  };
  const Case cases[] = {
      {"a write before the wait", [](StopSender& w, StopReceiver&) { EXPECT_TRUE(w.send(true)); },
       Wake::Changed},
      {"a write seen already, then the writer's end",
       [](StopSender& w, StopReceiver& r) {
         EXPECT_TRUE(w.send(true));
         EXPECT_TRUE(r.read());
         StopSender gone = std::move(w);
       },
       Wake::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [writer, reader] = make_stop_flag();
    c.before(writer, reader);
    StopReceiver copy = reader;  // starts from what `reader` had seen
    auto f = start(runtime, wait_change(copy));
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), c.expected);
  }

  // A waiting reader is woken by a later write; a write with no reader left
  // is refused.
  auto [writer, reader] = make_stop_flag();
  auto f = start(runtime, wait_change(reader));
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(writer.send(true));
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), Wake::Changed);
  EXPECT_TRUE(reader.read());
  auto [lonely, dropped] = make_stop_flag();
  { StopReceiver gone = std::move(dropped); }
  EXPECT_FALSE(lonely.send(true));
}

// The loop on the manual clock, with a recording stand-in for the update run.
class UpdateLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::install_manual_clock(&clock_);
    start_ = clock_.steady_now();
    app_->cmd_args.action = "update";
    set_tick_run([this](std::shared_ptr<app::App> app) {
      // The loop's own work fails as it starts this run.
      if (starts().size() == fail_loop_at_) throw std::bad_alloc();
      return tick(std::move(app));
    });
  }
  void TearDown() override {
    set_tick_run({});
    runtime_.reset();
    clock::install_manual_clock(nullptr);
  }

  asio::awaitable<void> tick(std::shared_ptr<app::App> app) {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = starts_.size();
      starts_.push_back(clock::steady_now() - start_);
    }
    EXPECT_EQ(app, app_);
    if (index < lengths_.size() && lengths_[index] > clock::Duration::zero()) {
      auto wait = clock::wait_for(lengths_[index]);
      co_await std::move(wait);
    }
    if (index == fail_run_at_) throw std::bad_alloc();
    std::lock_guard lock(mutex_);
    ++ended_;
  }

  std::vector<clock::Duration> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::size_t ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // The loop (or a run) waits on the clock and `runs` runs have started.
  bool settled(std::size_t runs, std::size_t waits = 1) {
    return eventually([&] { return starts().size() == runs && clock_.pending_waits() == waits; });
  }

  clock::ManualClock clock_;
  clock::SteadyTime start_;
  std::shared_ptr<app::App> app_ = std::make_shared<app::App>();
  std::unique_ptr<app::Runtime> runtime_ = std::make_unique<app::Runtime>();
  mutable std::mutex mutex_;
  std::vector<clock::Duration> starts_;
  std::vector<clock::Duration> lengths_;  // how long each run lasts
  std::size_t ended_ = 0;
  // The run of this index fails, or the loop as it starts it.
  std::size_t fail_run_at_ = SIZE_MAX;
  std::size_t fail_loop_at_ = SIZE_MAX;
};

TEST_F(UpdateLoopTest, TheFirstTickRunsNothingAndOverdueTicksFollowALongRunBackToBack) {
  LogCapture log;
  lengths_ = {kPeriod * 5 / 2};
  auto [writer, reader] = make_stop_flag();
  auto task = start(*runtime_, run_task(app_, std::move(reader)));
  ASSERT_TRUE(settled(0));
  EXPECT_EQ(log.matching("interval ticked =0, interval=3600").size(), 1u);
  EXPECT_EQ(log.matching("interval ticked = 0 ,no run update").size(), 1u);
  EXPECT_EQ(log.matching("update service run count=0").size(), 1u);

  clock_.advance(kPeriod);  // tick 1 starts a run of 2.5 periods
  ASSERT_TRUE(settled(1));
  clock_.advance(kPeriod * 5 / 2);  // ticks 2 and 3 are overdue when it returns
  ASSERT_TRUE(settled(3));
  clock_.advance(kPeriod / 2);  // tick 4 on time again
  ASSERT_TRUE(settled(4));
  EXPECT_EQ(starts(),
            (std::vector<clock::Duration>{kPeriod, kPeriod * 7 / 2, kPeriod * 7 / 2, kPeriod * 4}));
  EXPECT_EQ(log.matching("interval ticked =3, interval=3600").size(), 1u);
  EXPECT_EQ(log.matching("interval ticked = 0 ,no run update").size(), 1u);

  EXPECT_FALSE(ready(task));
  EXPECT_TRUE(writer.send(true));  // a stop while the loop waits
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(eventually(
      [&] { return log.matching("update run method watch change stop event").size() == 1; }));
  EXPECT_EQ(log.matching("all task done").size(), 1u);
  EXPECT_EQ(log.matching("run_task watch handle done").size() +
                log.matching("run_task receiver changed err or stop event").size(),
            1u);
}

TEST_F(UpdateLoopTest, AFailedRunLeavesTheLoopTickingAndAFailedLoopEndsTheTaskWithItsFailure) {
  LogCapture log;
  fail_run_at_ = 0;
  fail_loop_at_ = 2;
  auto [writer, reader] = make_stop_flag();
  auto task = start(*runtime_, run_task(app_, std::move(reader)));
  ASSERT_TRUE(settled(0));
  clock_.advance(kPeriod);  // tick 1: its run fails, the loop waits for tick 2
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(log.matching("update run of tick 1 ended abnormally: std::bad_alloc").size(), 1u);
  EXPECT_EQ(log.matching("update service run count=1").size(), 1u);
  clock_.advance(kPeriod);
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(ended(), 1u);
  EXPECT_FALSE(ready(task));

  clock_.advance(kPeriod);  // tick 3: the loop fails
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(task.get(), std::bad_alloc);
  EXPECT_EQ(log.matching("run_task watch handle done").size(), 1u);
  EXPECT_EQ(log.matching("all task done").size(), 1u);
}

TEST_F(UpdateLoopTest, AStopDuringARunEndsTheTaskWithoutWaitingForTheRun) {
  LogCapture log;
  lengths_ = {kPeriod / 2};
  auto [writer, reader] = make_stop_flag();
  auto task = start(*runtime_, run_task(app_, std::move(reader)));
  ASSERT_TRUE(settled(0));
  clock_.advance(kPeriod);
  ASSERT_TRUE(settled(1));

  EXPECT_TRUE(writer.send(true));
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended(), 0u);
  EXPECT_EQ(log.matching("run_task receiver changed err or stop event").size(), 1u);
  EXPECT_EQ(log.matching("all task done").size(), 1u);
  EXPECT_TRUE(log.matching("update run method watch change stop event").empty());

  // The loop was left to itself: once the run returns it reads the stop.
  clock_.advance(kPeriod / 2);
  EXPECT_TRUE(eventually(
      [&] { return log.matching("update run method watch change stop event").size() == 1; }));
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(UpdateLoopTest, AStopBeforeTheTaskStartsIsNotLost) {
  LogCapture log;
  auto [writer, reader] = make_stop_flag();
  EXPECT_TRUE(writer.send(true));
  auto task = start(*runtime_, run_task(app_, std::move(reader)));
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(log.matching("all task done").size(), 1u);
  EXPECT_TRUE(starts().empty());
}

// The real update run: it refuses an action other than "update" (compared
// with case) at every tick, and the loop goes on.
class UpdateLoopActionTest : public UpdateLoopTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdateLoopActionTest, EachTickAfterTheFirstRunsTheUpdateOfTheProcesssOwnCommandLine) {
  set_tick_run({});
  const std::string action = GetParam();
  LogCapture log;
  app_->cmd_args.action = action;
  auto [writer, reader] = make_stop_flag();
  auto task = start(*runtime_, run_task(app_, std::move(reader)));
  for (int tick = 1; tick <= 2; ++tick) {
    ASSERT_TRUE(settled(0));
    clock_.advance(kPeriod);
  }
  ASSERT_TRUE(settled(0));
  EXPECT_EQ(log.matching("args.action [\"" + action + "\"] 不正确，阻止update！！").size(), 2u);
  EXPECT_EQ(log.matching("update service run count=2").size(), 1u);
  EXPECT_TRUE(writer.send(true));
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Refused, UpdateLoopActionTest, ::testing::Values("callapp", "Update"));

}  // namespace
}  // namespace tessel_vuder::service::update
