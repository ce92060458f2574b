// Native tests of the script-thread scheduler and the runtime, with the test's
// own thread playing the script thread and the system libuv as its loop.

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_support.h"
#include "module/runtime.h"
#include "module/uv_scheduler.h"
#include "scheduler_test_support.h"
#include "util/monotonic_clock.h"

namespace mardel {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FrameProbe;
using testing::SchedulerTest;

// Runs coroutines that hop to the script thread through the scheduler and record where, in what
// order and when they resumed. A typical test takes a reference, which opens a libuv handle,
// spawns tasks that await the scheduler, then calls RunLoop, which returns once the last reference
// is released and the handle has closed. One task therefore has to release after the others were
// served, because a last release drops whatever is still queued. The gone counter tells when
// coroutine frames were destroyed, including frames that never resumed. Later tests cover errors
// in detached tasks, cleanup and closures sent to the script thread.
struct Visit {
  // Needs no lock: it is appended to after the hop, so on the script thread, and read there too.
  std::vector<int> order;
  std::atomic<int> ran{0};
};

// Leaves its id behind if it is resumed. A request that gets dropped leaves order and ran
// untouched and shows up in gone alone.
kit::task<void> ScheduleThenNote(UvScheduler& s, Visit& visit, int id, bool release,
                                 std::atomic<int>& gone) {
  // Built before the await, so it lives in the frame and is destroyed with it, whether the task
  // resumes or is discarded while suspended.
  FrameProbe probe{&gone};
  co_await s.schedule();
  EXPECT_TRUE(s.IsMainThread());
  visit.order.push_back(id);
  visit.ran.fetch_add(1);
  // Comes after the note, and belongs to the last task queued: an earlier release to zero would
  // discard the tasks behind it.
  if (release) s.Release();
}

// Task i waits on a worker until task i-1 has been queued, so the tasks await
// the scheduler in index order.
kit::task<void> ScheduleInTurn(UvScheduler& s, Visit& visit, int id, std::uint64_t base,
                               bool release, std::atomic<int>& gone) {
  // The wait below holds its worker, as a thread yield does not suspend the coroutine. Lower ids
  // must therefore get a worker before higher ids have taken them all.
  FrameProbe probe{&gone};
  while (s.EnqueuedCount() != base + static_cast<std::uint64_t>(id)) std::this_thread::yield();
  // Queuing this request raises the enqueued count and lets the next id through. With base 0, task
  // 3 waits for a count of 3, reached when tasks 0, 1 and 2 are queued.
  co_await s.schedule();
  visit.order.push_back(id);
  if (release) s.Release();
}

// One task's stay on the script thread, in nanoseconds of the monotonic clock.
struct Slice {
  std::int64_t start;
  std::int64_t end;
};

// Blocks the script thread for at least 10 ms and records the span, so that pauses between tasks
// show up as gaps between neighbouring spans.
kit::task<void> BusyOnScriptThread(UvScheduler& s, std::vector<Slice>& spans, bool release) {
  co_await s.schedule();
  const std::int64_t start = MonotonicNanoseconds();
  while (MonotonicNanoseconds() - start < 10'000'000) {
  }
  spans.push_back({start, MonotonicNanoseconds()});
  if (release) s.Release();
}

// The edge cases of the script-thread hand-off, one scenario per row.
enum class Scenario {
  kAwaitOnScriptThreadSuspends,
  kSpawnedTasksArriveInFifoOrder,
  kBacklogServedInSlices,
  kNoReferenceDestroysTheRequest,
  kLastReleaseDiscardsQueued,
  kAddRefFromWorkerAtZero,
  kStopDestroysWaiting,
};

struct SchedulerCase {
  const char* name;
  Scenario scenario;
};

// Each row is a test of its own, with a fresh loop, scheduler, runtime and gone counter from the
// fixture.
class SchedulerEdgeTest : public SchedulerTest,
                          public ::testing::WithParamInterface<SchedulerCase> {};

TEST_P(SchedulerEdgeTest, Behaves) {
  // Dies at the end of the body, before the fixture's destructor cleans up the runtime. Scenarios
  // that drop requests therefore wait on gone until the frames that refer to it are destroyed.
  Visit visit;
  switch (GetParam().scenario) {
    case Scenario::kAwaitOnScriptThreadSuspends: {
      scheduler.AddRef();
      Spawn(ScheduleThenNote(scheduler, visit, 1, false, gone));
      // Releases as the second in the queue, when task 1 has been served, and so lets RunLoop
      // return.
      Spawn(ScheduleThenNote(scheduler, visit, 2, true, gone));
      EXPECT_TRUE(visit.order.empty()) << "an await on the script thread must suspend";
      RunLoop();
      EXPECT_EQ(visit.order, (std::vector<int>{1, 2}));
      break;
    }
    case Scenario::kSpawnedTasksArriveInFifoOrder: {
      constexpr int kTasks = 20;
      scheduler.AddRef();
      // Taken before any task is spawned, so the turns count from here whatever the scheduler
      // queued earlier.
      const auto base = scheduler.EnqueuedCount();
      for (int i = 0; i < kTasks; ++i) {
        runtime.SpawnOnPool(ScheduleInTurn(scheduler, visit, i, base, i == kTasks - 1, gone));
      }
      RunLoop();
      std::vector<int> expected(kTasks);
      for (int i = 0; i < kTasks; ++i) expected[i] = i;
      EXPECT_EQ(visit.order, expected);
      break;
    }
    case Scenario::kBacklogServedInSlices: {
      std::vector<Slice> spans;
      scheduler.AddRef();
      // Thirty tasks of at least 10 ms make a backlog of 300 ms or more, well beyond the 100 ms
      // expected of the first slice.
      for (int i = 0; i < 30; ++i) Spawn(BusyOnScriptThread(scheduler, spans, i == 29));
      RunLoop();
      ASSERT_EQ(spans.size(), 30u);
      std::size_t firstGap = 0;
      // Finds the first pause of at least 90 ms; firstGap is then the number of tasks served
      // before it, and 0 means no pause. If tasks 0 to 9 run back to back and task 10 starts 95 ms
      // later, i = 9 sets firstGap to 10 and the first slice spans tasks 0 to 9.
      for (std::size_t i = 0; i + 1 < spans.size() && firstGap == 0; ++i) {
        if (spans[i + 1].start - spans[i].end >= 90'000'000) firstGap = i + 1;
      }
      ASSERT_GT(firstGap, 0u) << "the backlog ran in one slice";
      EXPECT_GE(spans[firstGap - 1].end - spans[0].start, 100'000'000);
      EXPECT_LT(firstGap, 30u);
      break;
    }
    case Scenario::kNoReferenceDestroysTheRequest: {
      ::testing::internal::CaptureStdout();
      // No AddRef came before, so there is no handle to serve the await. The coroutine starts on
      // this thread, so the message is printed before the capture ends.
      Spawn(ScheduleThenNote(scheduler, visit, 1, false, gone));
      const auto out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, "schedule_impl stop, destroy the waiting operation\n");
      EXPECT_TRUE(Eventually([&] { return gone.load() == 1; }));
      RunLoop();
      EXPECT_EQ(visit.ran.load(), 0);
      break;
    }
    case Scenario::kLastReleaseDiscardsQueued: {
      scheduler.AddRef();
      for (int i = 0; i < 3; ++i) Spawn(ScheduleThenNote(scheduler, visit, i, false, gone));
      // Gives back the sole reference with three requests queued; the handle is gone at once,
      // before the loop runs again.
      scheduler.Release();
      EXPECT_FALSE(scheduler.HasHandle());
      EXPECT_TRUE(Eventually([&] { return gone.load() == 3; }));
      RunLoop();
      EXPECT_EQ(visit.ran.load(), 0);
      // Reaching zero is not final: a new reference opens the scheduler again, and the dropped ids
      // 0 to 2 do not reappear.
      scheduler.AddRef();
      Spawn(ScheduleThenNote(scheduler, visit, 9, true, gone));
      RunLoop();
      EXPECT_EQ(visit.order, (std::vector<int>{9}));
      break;
    }
    case Scenario::kAddRefFromWorkerAtZero: {
      ::testing::internal::CaptureStderr();
      // The first reference would open a handle, which libuv permits on the loop's own thread
      // alone. The call is refused with a message and the count stays 0.
      std::thread worker([&] { scheduler.AddRef(); });
      worker.join();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Call AddRef in non-main thread\n");
      EXPECT_EQ(scheduler.RefCount(), 0);
      EXPECT_FALSE(scheduler.HasHandle());
      break;
    }
    case Scenario::kStopDestroysWaiting: {
      scheduler.AddRef();
      for (int i = 0; i < 3; ++i) Spawn(ScheduleThenNote(scheduler, visit, i, false, gone));
      // Closes the handle although the reference taken above is still held.
      scheduler.Stop();
      EXPECT_FALSE(scheduler.HasHandle());
      EXPECT_TRUE(Eventually([&] { return gone.load() == 3; }));
      RunLoop();  // returns: no handle keeps the loop alive
      EXPECT_EQ(visit.ran.load(), 0);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandOff, SchedulerEdgeTest,
    ::testing::Values(
        SchedulerCase{"AwaitOnScriptThreadSuspends", Scenario::kAwaitOnScriptThreadSuspends},
        SchedulerCase{"SpawnedTasksArriveInFifoOrder", Scenario::kSpawnedTasksArriveInFifoOrder},
        SchedulerCase{"BacklogServedInSlices", Scenario::kBacklogServedInSlices},
        SchedulerCase{"NoReferenceDestroysTheRequest", Scenario::kNoReferenceDestroysTheRequest},
        SchedulerCase{"LastReleaseDiscardsQueued", Scenario::kLastReleaseDiscardsQueued},
        SchedulerCase{"AddRefFromWorkerAtZero", Scenario::kAddRefFromWorkerAtZero},
        SchedulerCase{"StopDestroysWaiting", Scenario::kStopDestroysWaiting}),
    [](const auto& info) { return std::string(info.param.name); });

// --- detached tasks ------------------------------------------------------------

struct FakeScriptError {
  std::string message;
};

// Rethrows to learn the type, as an exception_ptr cannot be inspected directly. The pointer must
// not be null.
bool IsFake(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FakeScriptError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string FakeMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FakeScriptError& e) {
    return e.message;
  } catch (...) {
  }
  // Reached for an exception of another type, which yields an empty message.
  return {};
}

enum class Throw { kScriptError, kStdException, kOther };

kit::task<void> ThrowOnWorker(Throw what, std::atomic<long>& thread) {
  // Stored before the throw, because the expected stderr line contains this worker's thread id.
  thread = static_cast<long>(gettid());
  if (what == Throw::kScriptError) throw FakeScriptError{"bad value"};
  if (what == Throw::kStdException) throw std::runtime_error("disk gone");
  throw 42;
  // Never reached, but it makes the function a coroutine. Without it the exception would leave the
  // call itself, before SpawnDetached had a task to run.
  co_return;
}

struct SpawnErrorCase {
  const char* name;
  Throw what;
  const char* out;
  bool threadLine;  // the stderr line with the worker's id
};

class SpawnErrorTest : public SchedulerTest, public ::testing::WithParamInterface<SpawnErrorCase> {
 protected:
  // The hooks are static, so they hold for every Runtime in the process; TearDown clears them to
  // keep them from other tests.
  void SetUp() override { Runtime::SetScriptErrorHooks({&IsFake, &FakeMessage}); }
  void TearDown() override { Runtime::SetScriptErrorHooks({}); }
};

TEST_P(SpawnErrorTest, WritesItsLinesAndGivesBackTheReference) {
  const auto& c = GetParam();
  std::atomic<long> thread{0};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  runtime.SpawnDetached(ThrowOnWorker(c.what, thread));
  // Still 1 even if the task has already failed, since the release happens on this thread and the
  // loop is not running yet.
  EXPECT_EQ(scheduler.RefCount(), 1);
  RunLoop();  // returns once the wrapper has released its reference
  const auto out = ::testing::internal::GetCapturedStdout();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string(c.out) + "\n");
  // The id and the message are joined without a space: thread 71 gives "#71bad value".
  EXPECT_EQ(err, c.threadLine ? "Mardel Spawn Napi::Error in thread #" +
                                    std::to_string(thread.load()) + "bad value\n"
                              : "");
  EXPECT_EQ(scheduler.RefCount(), 0);
  EXPECT_FALSE(scheduler.HasHandle());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SpawnErrorTest,
    ::testing::Values(
        SpawnErrorCase{"ScriptError", Throw::kScriptError, "Mardel Spawn Napi::Error bad value",
                       true},
        SpawnErrorCase{"StdException", Throw::kStdException, "Mardel Spawn Exception disk gone",
                       false},
        SpawnErrorCase{"Other", Throw::kOther, "Mardel Spawn Error...", false}),
    [](const auto& info) { return std::string(info.param.name); });

kit::task<void> StartsInline(std::thread::id& firstStep) {
  firstStep = std::this_thread::get_id();
  co_return;
}

TEST_F(SchedulerTest, SpawnDetachedOnTheScriptThreadHoldsAReferenceUntilBack) {
  std::thread::id firstStep;
  runtime.SpawnDetached(StartsInline(firstStep));
  EXPECT_EQ(scheduler.RefCount(), 1);
  EXPECT_TRUE(scheduler.HasHandle());
  RunLoop();
  EXPECT_NE(firstStep, std::this_thread::get_id());  // the task itself starts on a worker
  EXPECT_EQ(scheduler.RefCount(), 0);
}

// --- cleanup ---------------------------------------------------------------------

kit::task<void> BlockWorker(std::atomic<int>& inside, std::atomic<int>& finished) {
  inside.fetch_add(1);
  // Keeps the worker occupied while the test queues more work and enters Cleanup.
  std::this_thread::sleep_for(50ms);
  finished.fetch_add(1);
  co_return;
}

// The probe is a parameter, so it is stored in the frame when the coroutine is created. A local
// would not exist in a body that never started.
kit::task<void> WaitingForAWorker(std::atomic<int>& ran, FrameProbe) {
  ran.fetch_add(1);
  co_return;
}

TEST(RuntimeCleanupTest, DestroysQueuedWorkAndReturnsAfterEveryWorkerStopped) {
  uv_loop_t loop{};
  uv_loop_init(&loop);
  UvScheduler scheduler;
  Runtime runtime(scheduler);
  scheduler.Init(&loop, nullptr, &runtime);
  runtime.Start(4);  // one worker runs the I/O loop, three are left
  std::atomic<int> inside{0}, finished{0}, ran{0}, gone{0};
  for (int i = 0; i < 3; ++i) runtime.SpawnOnPool(BlockWorker(inside, finished));
  // All three free workers must be blocked first, or one could pick up a task that is meant to
  // stay queued.
  ASSERT_TRUE(Eventually([&] { return inside.load() == 3; }));
  for (int i = 0; i < 4; ++i) runtime.SpawnOnPool(WaitingForAWorker(ran, FrameProbe(&gone)));
  runtime.Cleanup();
  // Read without polling: Cleanup has to wait for the sleeping tasks before it returns.
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(gone.load(), 4);
  EXPECT_TRUE(scheduler.IsStopped());
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}

}  // namespace
}  // namespace mardel

namespace mardel {
namespace {

// --- running a closure on the script thread ---------------------------------------

TEST_F(SchedulerTest, RunOnScriptThreadRunsThereOrLeavesTheClosureAlone) {
  std::vector<std::thread::id> ranOn;
  {
    SCOPED_TRACE("called on the script thread: at once");
    runtime.RunOnScriptThread([&] { ranOn.push_back(std::this_thread::get_id()); });
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
  }
  {
    SCOPED_TRACE("called on a worker while served: on the script thread, later");
    // Taken here because a worker cannot open the handle; it must be open before the worker sends
    // its closure.
    scheduler.AddRef();
    std::thread worker([&] {
      runtime.RunOnScriptThread([&] {
        ranOn.push_back(std::this_thread::get_id());
        // Released inside the closure, so the loop keeps running until the closure has run.
        scheduler.Release();
      });
    });
    worker.join();
    RunLoop();
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_EQ(ranOn[1], std::this_thread::get_id());
  }
  {
    SCOPED_TRACE("called on a worker while idle: neither run nor destroyed");
    std::thread worker([&] {
      // No reference is held now. The closure owns the probe, so gone would rise if the closure
      // were destroyed.
      runtime.RunOnScriptThread(
          [&, probe = FrameProbe(&gone)] { ranOn.push_back(std::this_thread::get_id()); });
    });
    worker.join();
    RunLoop();
    EXPECT_EQ(ranOn.size(), 2u);
    EXPECT_EQ(gone.load(), 0);
  }
}

}  // namespace
}  // namespace mardel
