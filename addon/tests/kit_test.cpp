// Native tests of the coroutine kit: pool, I/O service, events, async scope and
// the thread each kind of await resumes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <optional>
#include <stop_token>
#include <thread>

#include "kit/async_scope.h"
#include "kit/events.h"
#include "kit/io_service.h"
#include "kit/static_thread_pool.h"
#include "kit_test_support.h"
#include "module/runtime.h"

namespace mardel {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FrameProbe;
using testing::RunSync;

kit::task<void> RunLoop(kit::IoService& io) {
  io.ProcessEvents();
  co_return;
}

// A pool with the I/O loop running on one of its workers, as the addon has it.
// Torn down in the runtime's order: the worker that runs (or is about to run)
// the loop is joined before the I/O service goes, so no worker can enter a
// freed loop.
class KitTest : public ::testing::Test {
 protected:
  KitTest() { scope.Spawn(ScheduleOnPool(pool, RunLoop(io)), pool.GetExecutor()); }
  ~KitTest() override {
    pool.RefuseWork();
    io.Stop();
    io.WaitUntilOutOfLoop();
    pool.RequestStop();
    // Members go in reverse order: the pool (joining its workers), then the
    // I/O service, then the scope.
  }

  kit::Executor Ex() const { return pool.GetExecutor(); }

  kit::AsyncScope scope{1};
  kit::IoService io;
  kit::StaticThreadPool pool{4};
};

// --- pool size ------------------------------------------------------------

struct PoolSizeCase {
  unsigned reported;
  unsigned expected;
};

class PoolSizeTest : public ::testing::TestWithParam<PoolSizeCase> {};

kit::task<void> MeetAtLatch(kit::StaticThreadPool& pool, std::latch& all) {
  co_await pool.Schedule();
  all.arrive_and_wait();  // returns only when every worker is inside at once
}

TEST_P(PoolSizeTest, RunsThatManyWorkersAtOnce) {
  const auto [reported, expected] = GetParam();
  ASSERT_EQ(kit::PoolSize(reported), expected);
  kit::StaticThreadPool pool(kit::PoolSize(reported));
  EXPECT_EQ(pool.ThreadCount(), expected);
  kit::AsyncScope scope(1);
  std::latch all(expected);
  for (unsigned i = 0; i < expected; ++i) scope.Spawn(MeetAtLatch(pool, all), pool.GetExecutor());
  EXPECT_TRUE(Eventually([&] { return scope.Count() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Reported, PoolSizeTest,
                         ::testing::Values(PoolSizeCase{0, 4}, PoolSizeCase{2, 4},
                                           PoolSizeCase{3, 4}, PoolSizeCase{4, 4},
                                           PoolSizeCase{16, 16}));

// --- the thread after each kind of await -----------------------------------

kit::task<int> Nested() {
  co_return 7;
}

struct ResumeRecord {
  std::thread::id afterAwait;
  std::thread::id afterNested;
  bool onPool = false;
  bool onIoThread = false;
};

kit::task<ResumeRecord> AfterPoolHop(kit::StaticThreadPool& pool, kit::IoService& io) {
  co_await pool.Schedule();
  ResumeRecord r{std::this_thread::get_id(), {}, pool.RunningInThisThread(), io.InLoopThread()};
  co_await Nested();
  r.afterNested = std::this_thread::get_id();
  co_return r;
}

kit::task<ResumeRecord> AfterTimedWait(kit::StaticThreadPool& pool, kit::IoService& io) {
  co_await io.ScheduleAfter(1ms);
  ResumeRecord r{std::this_thread::get_id(), {}, pool.RunningInThisThread(), io.InLoopThread()};
  co_await Nested();
  r.afterNested = std::this_thread::get_id();
  co_return r;
}

template <typename Event>
kit::task<ResumeRecord> AfterEvent(Event& event, kit::StaticThreadPool& pool, kit::IoService& io) {
  co_await event.Wait();
  ResumeRecord r{std::this_thread::get_id(), {}, pool.RunningInThisThread(), io.InLoopThread()};
  co_await Nested();
  r.afterNested = std::this_thread::get_id();
  co_return r;
}

TEST_F(KitTest, PoolHopResumesOnAWorker) {
  const auto r = RunSync(AfterPoolHop(pool, io), Ex());
  EXPECT_TRUE(r.onPool);
  EXPECT_NE(r.afterAwait, std::this_thread::get_id());
  EXPECT_EQ(r.afterNested, r.afterAwait);
}

TEST_F(KitTest, TimedWaitResumesOnTheIoThread) {
  const auto r = RunSync(AfterTimedWait(pool, io), Ex());
  EXPECT_TRUE(r.onIoThread);
  EXPECT_EQ(r.afterNested, r.afterAwait);
}

template <typename Event>
void ExpectResumedOnSettingThread(kit::StaticThreadPool& pool, kit::IoService& io) {
  Event event;
  std::optional<ResumeRecord> record;
  std::atomic<bool> done{false};
  kit::AsyncScope scope(1);
  auto waiter = [](Event& e, kit::StaticThreadPool& p, kit::IoService& i,
                   std::optional<ResumeRecord>& out, std::atomic<bool>& flag) -> kit::task<void> {
    out = co_await AfterEvent(e, p, i);
    flag = true;
  };
  // Started inline: suspended on the event before Spawn returns.
  scope.Spawn(waiter(event, pool, io, record, done), pool.GetExecutor());
  std::thread::id setter;
  std::thread other([&] {
    setter = std::this_thread::get_id();
    event.Set();
  });
  other.join();
  ASSERT_TRUE(done.load());
  EXPECT_EQ(record->afterAwait, setter);
  EXPECT_EQ(record->afterNested, setter);
  EXPECT_FALSE(record->onPool);
}

TEST_F(KitTest, EventSetFromAnotherThreadResumesOnThatThread) {
  {
    SCOPED_TRACE("manual-reset");
    ExpectResumedOnSettingThread<kit::ManualResetEvent>(pool, io);
  }
  {
    SCOPED_TRACE("auto-reset");
    ExpectResumedOnSettingThread<kit::AutoResetEvent>(pool, io);
  }
}

// --- scope -----------------------------------------------------------------

kit::task<void> CountOnPool(kit::StaticThreadPool& pool, std::atomic<int>& ran) {
  co_await pool.Schedule();
  ran.fetch_add(1);
}

kit::task<void> JoinScope(kit::AsyncScope& scope) {
  co_await scope.Join();
}

TEST_F(KitTest, TenThousandSpawnedTasksFinishAndTheCountReturns) {
  kit::AsyncScope tasks(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10'000; ++i) tasks.Spawn(CountOnPool(pool, ran), Ex());
  EXPECT_TRUE(Eventually([&] { return tasks.Count() == 1; }));
  EXPECT_EQ(ran.load(), 10'000);
  RunSync(JoinScope(tasks), Ex());
  EXPECT_EQ(tasks.Count(), 0);
}

// --- timed wait and cancellation -------------------------------------------

kit::task<std::chrono::steady_clock::duration> TimedWaitOf100ms(kit::IoService& io, bool& onIo) {
  const auto start = std::chrono::steady_clock::now();
  co_await io.ScheduleAfter(100ms);
  onIo = io.InLoopThread();
  co_return std::chrono::steady_clock::now() - start;
}

TEST_F(KitTest, HundredMillisecondWaitTakesAtLeastThatLong) {
  bool onIo = false;
  const auto took = RunSync(TimedWaitOf100ms(io, onIo), Ex());
  EXPECT_GE(took, 100ms);
  EXPECT_TRUE(onIo);
}

enum class StopAt { kBefore, kDuring };
enum class WaitKind { kTimer, kManualEvent, kAutoEvent };

struct CancelCase {
  const char* name;
  WaitKind kind;
  StopAt when;
};

class CancelTest : public KitTest, public ::testing::WithParamInterface<CancelCase> {};

struct CancelOutcome {
  std::atomic<int> cancelled{0};
  std::atomic<int> completed{0};
  std::atomic<bool> started{false};
  std::string message;
};

kit::task<void> WaitAndRecord(kit::task<void> wait, CancelOutcome& out) {
  try {
    out.started = true;
    co_await std::move(wait);
    out.completed.fetch_add(1);
  } catch (const kit::OperationCancelled& e) {
    out.message = e.what();
    out.cancelled.fetch_add(1);
  }
}

TEST_P(CancelTest, GivesOperationCancelledExactlyOnce) {
  const auto& c = GetParam();
  std::stop_source source;
  kit::ManualResetEvent manual;
  kit::AutoResetEvent autoReset;
  CancelOutcome out;
  if (c.when == StopAt::kBefore) source.request_stop();
  auto wait = c.kind == WaitKind::kTimer         ? io.ScheduleAfter(10s, source.get_token())
              : c.kind == WaitKind::kManualEvent ? manual.Wait(source.get_token())
                                                 : autoReset.Wait(source.get_token());
  scope.Spawn(WaitAndRecord(std::move(wait), out), Ex());
  ASSERT_TRUE(Eventually([&] { return out.started.load(); }));
  if (c.when == StopAt::kDuring) source.request_stop();
  ASSERT_TRUE(Eventually([&] { return out.cancelled.load() + out.completed.load() > 0; }));
  // A later set must not resume the withdrawn wait a second time.
  manual.Set();
  autoReset.Set();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(out.cancelled.load(), 1);
  EXPECT_EQ(out.completed.load(), 0);
  EXPECT_EQ(out.message, "operation cancelled");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CancelTest,
    ::testing::Values(CancelCase{"TimerBefore", WaitKind::kTimer, StopAt::kBefore},
                      CancelCase{"TimerDuring", WaitKind::kTimer, StopAt::kDuring},
                      CancelCase{"ManualBefore", WaitKind::kManualEvent, StopAt::kBefore},
                      CancelCase{"ManualDuring", WaitKind::kManualEvent, StopAt::kDuring},
                      CancelCase{"AutoBefore", WaitKind::kAutoEvent, StopAt::kBefore},
                      CancelCase{"AutoDuring", WaitKind::kAutoEvent, StopAt::kDuring}),
    [](const auto& info) { return std::string(info.param.name); });

// --- events ----------------------------------------------------------------

template <typename Event>
kit::task<void> WaitThenCount(Event& event, std::atomic<int>& released, std::atomic<int>& gone) {
  FrameProbe probe{&gone};
  co_await event.Wait();
  released.fetch_add(1);
}

class EventTest : public KitTest {
 protected:
  template <typename Event>
  void StartWaiters(Event& event, int n) {
    // Each waiter starts inline and is suspended on the event when Spawn returns.
    for (int i = 0; i < n; ++i) scope.Spawn(WaitThenCount(event, released, gone), Ex());
  }
  std::atomic<int> released{0};
  std::atomic<int> gone{0};
};

TEST_F(EventTest, PulseReleasesOnlyTheWaitersAlreadySuspended) {
  kit::ManualResetEvent event;
  StartWaiters(event, 3);
  event.Pulse();
  EXPECT_EQ(released.load(), 3);
  EXPECT_FALSE(event.IsSet());
  StartWaiters(event, 1);
  EXPECT_EQ(released.load(), 3);
  event.Set();
  EXPECT_EQ(released.load(), 4);
  StartWaiters(event, 1);  // a set event lets later waits pass
  EXPECT_EQ(released.load(), 5);
  event.Reset();
  StartWaiters(event, 1);
  EXPECT_EQ(released.load(), 5);
  event.Set();
  EXPECT_EQ(released.load(), 6);
}

TEST_F(EventTest, AutoResetReleasesOneWaiterPerSet) {
  kit::AutoResetEvent event;
  StartWaiters(event, 3);
  event.Set();
  EXPECT_EQ(released.load(), 1);
  event.Set();
  EXPECT_EQ(released.load(), 2);
  event.Set();
  EXPECT_EQ(released.load(), 3);
  event.Set();  // nobody waits: the next wait passes, the one after does not
  StartWaiters(event, 2);
  EXPECT_EQ(released.load(), 4);
  EXPECT_FALSE(event.IsSet());
  event.Set();
  EXPECT_EQ(released.load(), 5);
}

TEST_F(EventTest, DestroyedEventDestroysItsWaitersWithoutResumingThem) {
  {
    kit::ManualResetEvent manual;
    kit::AutoResetEvent autoReset;
    StartWaiters(manual, 2);
    StartWaiters(autoReset, 2);
  }
  EXPECT_TRUE(Eventually([&] { return gone.load() == 4; }));
  EXPECT_EQ(released.load(), 0);
}

// --- waits that are complete before they suspend -------------------------------

// The frame address of the caller's callee: how deep the stack is there.
[[gnu::noinline]] std::uintptr_t StackDepthMark() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// One await that is complete before it suspends, of each kind.
enum class CompleteAwait { SetAutoReset, SetManualReset, EmptyScopeJoin };

kit::task<void> AwaitComplete(CompleteAwait kind) {
  switch (kind) {
    case CompleteAwait::SetAutoReset: {
      kit::AutoResetEvent event(true);
      co_await event.Wait();
      break;
    }
    case CompleteAwait::SetManualReset: {
      kit::ManualResetEvent event(true);
      co_await event.Wait();
      break;
    }
    case CompleteAwait::EmptyScopeJoin: {
      kit::AsyncScope scope;
      co_await scope.Join();
      break;
    }
  }
}

// Runs `n` such awaits one after another and answers how far the stack grew
// between the first and the last.
kit::task<std::uintptr_t> StackGrowthOver(CompleteAwait kind, int n) {
  std::uintptr_t first = 0;
  std::uintptr_t deepest = 0;
  for (int i = 0; i < n; ++i) {
    auto wait = AwaitComplete(kind);
    co_await std::move(wait);
    const std::uintptr_t mark = StackDepthMark();
    if (i == 0) first = deepest = mark;
    deepest = std::min(deepest, mark);  // the stack grows downwards
  }
  co_return first - deepest;
}

class CompleteAwaitTest : public KitTest, public ::testing::WithParamInterface<CompleteAwait> {};

// A loop whose awaits keep finding their outcome ready (a stream whose reads
// are all queued) must not go one level deeper with each of them.
TEST_P(CompleteAwaitTest, ThousandsInARowKeepTheStackFlat) {
  const std::uintptr_t growth = RunSync(StackGrowthOver(GetParam(), 5000), Ex());
  EXPECT_LT(growth, 16u * 1024u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompleteAwaitTest,
                         ::testing::Values(CompleteAwait::SetAutoReset,
                                           CompleteAwait::SetManualReset,
                                           CompleteAwait::EmptyScopeJoin));

TEST_F(EventTest, SetWhileTheWaitStartsStillResumesTheWaiter) {
  // Sets racing the suspension of waits: every waiter is released, whether
  // its wait found the event set at once, while suspending, or later.
  kit::AutoResetEvent event;
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    while (!stop.load()) event.Set();
  });
  for (int i = 0; i < 2000; ++i) {
    auto wait = event.Wait();
    RunSync(std::move(wait), Ex());
  }
  stop = true;
  setter.join();
  SUCCEED();
}

// --- pool shutdown -----------------------------------------------------------

kit::task<void> Block(kit::StaticThreadPool& pool, std::atomic<int>& inside, std::atomic<bool>& go,
                      std::atomic<int>& finished) {
  co_await pool.Schedule();
  inside.fetch_add(1);
  while (!go.load()) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  finished.fetch_add(1);
}

kit::task<void> QueuedWork(kit::StaticThreadPool& pool, std::atomic<int>& ran,
                           std::atomic<int>& gone) {
  FrameProbe probe{&gone};
  co_await pool.Schedule();
  ran.fetch_add(1);
}

TEST(PoolShutdownTest, DestroysQueuedTasksUnrunAndJoinsRunningOnes) {
  std::atomic<int> inside{0}, finished{0}, ran{0}, gone{0};
  std::atomic<bool> go{false};
  kit::AsyncScope scope(1);
  {
    kit::StaticThreadPool pool(4);
    for (int i = 0; i < 4; ++i) scope.Spawn(Block(pool, inside, go, finished), pool.GetExecutor());
    ASSERT_TRUE(Eventually([&] { return inside.load() == 4; }));
    for (int i = 0; i < 5; ++i) scope.Spawn(QueuedWork(pool, ran, gone), pool.GetExecutor());
    pool.RequestStop();
    go = true;
  }
  EXPECT_EQ(finished.load(), 4);  // the destructor joined the running tasks
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(gone.load(), 5);
  EXPECT_EQ(scope.Count(), 1);
}

}  // namespace
}  // namespace mardel
