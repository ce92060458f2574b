// Stress of the scheduler's handle life: workers keep scheduling while the
// script thread opens and closes the async handle (AddRef/Release) for 10,000
// rounds. Built with AddressSanitizer: a wake-up sent to a handle that a
// concurrent last Release has closed and freed would show as a use after free.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "module/runtime.h"
#include "module/uv_scheduler.h"

namespace mardel {
namespace {

kit::task<void> Ping(UvScheduler& s, std::atomic<long>& served) {
  co_await s.schedule();
  served.fetch_add(1);
}

TEST(SchedulerStressTest, WorkersScheduleWhileTheScriptThreadCyclesReferences) {
  // Requests that meet a closed scheduler print a line each; keep them out of the log.
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devNull, 0);
  dup2(devNull, STDOUT_FILENO);
  uv_loop_t loop{};
  uv_loop_init(&loop);
  UvScheduler scheduler;
  Runtime runtime(scheduler);
  scheduler.Init(&loop, nullptr, &runtime);
  runtime.Start(4);

  std::atomic<bool> done{false};
  std::atomic<long> served{0};
  std::vector<std::thread> producers;
  for (int i = 0; i < 2; ++i) {
    producers.emplace_back([&] {
      while (!done.load()) {
        runtime.Scope().Spawn(Ping(scheduler, served), runtime.GetExecutor());
        std::this_thread::yield();
      }
    });
  }
  // 10,000 rounds, and more until some request got through (a loaded machine
  // may starve the producers), within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 10'000 ||
                      (served.load() == 0 && std::chrono::steady_clock::now() < deadline);
       ++round) {
    scheduler.AddRef();
    uv_run(&loop, UV_RUN_NOWAIT);
    scheduler.Release();
    uv_run(&loop, UV_RUN_NOWAIT);
  }
  done = true;
  for (auto& t : producers) t.join();
  runtime.Cleanup();
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(devNull);
  close(savedStdout);
  uv_run(&loop, UV_RUN_DEFAULT);
  EXPECT_EQ(uv_loop_close(&loop), 0);
  EXPECT_GT(served.load(), 0);
}

}  // namespace
}  // namespace mardel
