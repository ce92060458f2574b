#pragma once

// Helpers shared by the native tests of the kit and the scheduler core.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "kit/executor.h"

namespace mardel::testing {

// Runs a task to its end and hands back its result (or rethrows its error).
template <typename T>
T RunSync(kit::task<T> work, const kit::Executor& executor) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(executor, std::move(work), [&done](std::exception_ptr e, T value) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(value));
    }
  });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return result.get();
}

inline void RunSync(kit::task<void> work, const kit::Executor& executor) {
  std::promise<void> done;
  auto result = done.get_future();
  asio::co_spawn(executor, std::move(work), [&done](std::exception_ptr e) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value();
    }
  });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  result.get();
}

// Waits (a bounded spin) until `condition` holds; false when it never did.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Counts frame destructions: a coroutine keeps one in its frame (as a local,
// or as a parameter when the frame may go before its body starts).
struct FrameProbe {
  explicit FrameProbe(std::atomic<int>* counter) : destroyed(counter) {}
  FrameProbe(FrameProbe&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  FrameProbe& operator=(FrameProbe&&) = delete;
  ~FrameProbe() {
    if (destroyed) destroyed->fetch_add(1);
  }
  std::atomic<int>* destroyed;
};

}  // namespace mardel::testing
