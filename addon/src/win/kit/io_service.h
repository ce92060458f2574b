#pragma once

// The I/O service: an event loop with timers. One pool worker runs its loop
// (ProcessEvents) for the module's whole life; timed waits complete on that
// thread, and so do the I/O operations bound to it.
//
// ProcessEvents on one thread; the other members from any thread.

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

#include "kit/cancellation.h"
#include "kit/executor.h"

namespace mardel::kit {

class IoService {
 public:
  IoService();
  ~IoService();
  IoService(const IoService&) = delete;
  IoService& operator=(const IoService&) = delete;

  // Runs the event loop until Stop(); the loop stays up while idle.
  void ProcessEvents();
  // Stops the loop; operations still pending are destroyed with the service,
  // or earlier by Shutdown. Timed waits started from now on are destroyed at
  // once, unrun (as work posted to a stopped pool is).
  void Stop();
  // After Stop, once no thread is in the loop: destroys the pending
  // operations and queued handlers now, while what they resume can still
  // reach the rest of the runtime.
  void Shutdown();
  // Spins until no thread is inside ProcessEvents any more.
  void WaitUntilOutOfLoop() const;
  // True on the thread that runs the loop.
  bool InLoopThread() { return ctx_.get_executor().running_in_this_thread(); }

  asio::io_context& Context() noexcept { return ctx_; }

  // Awaitable: continues on the loop's thread once `delay` has passed. A stop
  // requested on `token` before or during the wait throws OperationCancelled.
  task<void> ScheduleAfter(std::chrono::steady_clock::duration delay, std::stop_token token = {});

 private:
  std::atomic<bool> stopped_{false};
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::atomic<int> inLoop_{0};
};

}  // namespace mardel::kit
