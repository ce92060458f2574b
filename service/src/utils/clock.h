#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

// The program's one time source. Every "now" and every wait of the program goes
// through it: production reads the steady and system clocks; the test build
// stretches or shrinks the program's fixed waits by a time scale; in-process
// tests may install a manual clock. Any thread.
namespace tessel_vuder::utils::clock {

using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

SteadyTime steady_now();
SystemTime system_now();

// The scale applied to fixed waits; 1 unless the test build set another.
void set_time_scale(double scale);
double time_scale();

// How long a fixed wait of the program really lasts.
Duration scaled(Duration fixed);

// A clock that moves only when told to, for in-process tests. Waits that fall
// due when it is advanced are released in due order. Any thread.
class ManualClock {
 public:
  explicit ManualClock(SystemTime start = std::chrono::system_clock::now());
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  SteadyTime steady_now() const;
  SystemTime system_now() const;
  void advance(Duration by);
  // Number of waits and sleeps not yet due.
  std::size_t pending_waits() const;

  // Calls `release` once the clock reaches `due` (at once when it has already).
  void add_waiter(SteadyTime due, std::function<void()> release);
  // Blocks the calling thread until the clock reaches `due`.
  void sleep_until(SteadyTime due);

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  SteadyTime steady_;
  SystemTime system_;
  std::multimap<SteadyTime, std::function<void()>> waiters_;
  std::size_t sleepers_ = 0;
};

// Makes `clock` the program's time source (nullptr: the real clocks again).
// The caller keeps it alive while installed.
void install_manual_clock(ManualClock* clock);
ManualClock* manual_clock();

// Blocks the calling thread for the fixed wait `fixed` (scaled).
void sleep_for(Duration fixed);

namespace internal {
template <typename Token>
auto async_manual_wait(ManualClock& manual, SteadyTime due, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&manual, due](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        manual.add_waiter(due, [shared]() mutable {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, std::move(*shared));
        });
      },
      token);
}
}  // namespace internal

// Waits asynchronously for the fixed wait `fixed` (scaled), on the calling
// coroutine's executor.
asio::awaitable<void> wait_for(Duration fixed);

// Calls `call` on `executor` once the program's steady clock reaches `due`
// (soon when it has already). Dropped uncalled when the executor's context
// goes away first.
void call_at(const asio::any_io_executor& executor, SteadyTime due, std::function<void()> call);

}  // namespace tessel_vuder::utils::clock
