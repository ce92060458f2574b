#pragma once

// The fixture of native tests that need the script-thread scheduler: the
// test's own thread plays the script thread, with the system libuv as its
// loop, and the runtime's pool serves the worker hops.

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>

#include "kit/executor.h"
#include "module/runtime.h"
#include "module/uv_scheduler.h"

namespace mardel::testing {

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    uv_loop_init(&loop);
    scheduler.Init(&loop, nullptr, &runtime);
    runtime.Start(4);
  }
  ~SchedulerTest() override {
    runtime.Cleanup();
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
  }

  // Starts a coroutine at once on the calling (script) thread.
  void Spawn(kit::task<void> work) {
    runtime.Scope().Spawn(std::move(work), runtime.GetExecutor());
  }
  void RunLoop() { uv_run(&loop, UV_RUN_DEFAULT); }

  uv_loop_t loop{};
  UvScheduler scheduler;
  Runtime runtime{scheduler};
  std::atomic<int> gone{0};
};

}  // namespace mardel::testing
