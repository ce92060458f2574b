// Which runtime a thread belongs to: tasks and blocking jobs know their own
// runtime; other threads fall back to the main runtime.

#include <gtest/gtest.h>

#include <future>

#include "app/runtime.h"

namespace tessel_vuder::app {
namespace {

asio::awaitable<Runtime*> current_in_task() {
  co_return Runtime::current();
}

TEST(RuntimeCurrentTest, EachThreadKnowsItsRuntime) {
  Runtime main_runtime;
  Runtime other;
  EXPECT_EQ(Runtime::current(), nullptr);
  Runtime::set_main(&main_runtime);
  EXPECT_EQ(Runtime::current(), &main_runtime);
  EXPECT_EQ(other.block_on(current_in_task()), &other);
  std::promise<Runtime*> from_blocking;
  other.spawn_blocking([&] { from_blocking.set_value(Runtime::current()); });
  EXPECT_EQ(from_blocking.get_future().get(), &other);
  Runtime::set_main(nullptr);
  EXPECT_EQ(Runtime::current(), nullptr);
}

}  // namespace
}  // namespace tessel_vuder::app
