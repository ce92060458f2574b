/*
 * Serves time reads and waits from the real clocks or from an installed ManualClock, chosen at
 * each call through one atomic pointer. sleep_for and wait_for pass their length through scaled
 * first, while call_at takes an absolute due time and leaves it unscaled. On a manual clock the
 * waits stay parked until advance reaches their due time and releases them from the advancing
 * thread.
 */
#include "utils/clock.h"

#include <atomic>
#include <thread>
#include <vector>

namespace tessel_vuder::utils::clock {
namespace {

std::atomic<double> g_scale{1.0};
std::atomic<ManualClock*> g_manual{nullptr};

}  // namespace

SteadyTime steady_now() {
  if (auto* m = g_manual.load(std::memory_order_acquire)) return m->steady_now();
  return std::chrono::steady_clock::now();
}

SystemTime system_now() {
  if (auto* m = g_manual.load(std::memory_order_acquire)) return m->system_now();
  return std::chrono::system_clock::now();
}

void set_time_scale(double scale) {
  // Zero, negative and NaN scales are ignored and leave the former one in force.
  if (scale > 0) g_scale.store(scale);
}

double time_scale() {
  return g_scale.load();
}

Duration scaled(Duration fixed) {
  const double scale = g_scale.load();
  if (scale == 1.0) return fixed;
  // Saturating: a product beyond the duration's range is its end, never a
  // wrapped (negative) bound.
  const double ticks = static_cast<double>(fixed.count()) * scale;
  // The negated comparison also catches NaN (zero ticks times an infinite scale), for which the
  // cast below would be undefined.
  if (!(ticks < static_cast<double>(Duration::max().count()))) return Duration::max();
  if (!(ticks > static_cast<double>(Duration::min().count()))) return Duration::min();
  return Duration(static_cast<Duration::rep>(ticks));
}

// The steady time starts one hour after its epoch; system_now takes the same hour off again, so it
// begins exactly at `start`.
ManualClock::ManualClock(SystemTime start)
    : steady_(SteadyTime{} + std::chrono::hours(1)), system_(start) {}

ManualClock::~ManualClock() {
  std::lock_guard lock(mutex_);
  waiters_.clear();
}

SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_ + std::chrono::duration_cast<SystemTime::duration>(
                       steady_ - (SteadyTime{} + std::chrono::hours(1)));
}

void ManualClock::advance(Duration by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    steady_ += by;
    // upper_bound includes waits due exactly now: at 10 s, those due at 9 s and 10 s go and one
    // due at 11 s stays.
    auto end = waiters_.upper_bound(steady_);
    for (auto it = waiters_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    waiters_.erase(waiters_.begin(), end);
  }
  moved_.notify_all();
  // The releases run with the mutex free, since one that reads this clock or adds a waiter would
  // otherwise deadlock.
  for (auto& release : due) release();
}

std::size_t ManualClock::pending_waits() const {
  std::lock_guard lock(mutex_);
  return waiters_.size() + sleepers_;
}

void ManualClock::add_waiter(SteadyTime due, std::function<void()> release) {
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so advance cannot pass `due` between them and
    // leave the waiter parked.
    if (due > steady_) {
      waiters_.emplace(due, std::move(release));
      return;
    }
  }
  release();
}

void ManualClock::sleep_until(SteadyTime due) {
  std::unique_lock lock(mutex_);
  ++sleepers_;
  moved_.wait(lock, [&] { return steady_ >= due; });
  --sleepers_;
}

void install_manual_clock(ManualClock* clock) {
  g_manual.store(clock, std::memory_order_release);
}

ManualClock* manual_clock() {
  return g_manual.load(std::memory_order_acquire);
}

void sleep_for(Duration fixed) {
  const Duration d = scaled(fixed);
  if (auto* m = manual_clock()) {
    m->sleep_until(m->steady_now() + d);
    return;
  }
  std::this_thread::sleep_for(d);
}

asio::awaitable<void> wait_for(Duration fixed) {
  const Duration d = scaled(fixed);
  if (auto* m = manual_clock()) {
    co_await internal::async_manual_wait(*m, m->steady_now() + d, asio::use_awaitable);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void call_at(const asio::any_io_executor& executor, SteadyTime due, std::function<void()> call) {
  if (auto* m = manual_clock()) {
    m->add_waiter(due, [executor, call = std::move(call)] { asio::post(executor, call); });
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(executor, due);
  // The handler holds the timer itself: if the timer died with this scope, its wait would be
  // cancelled and `call` would run early, as the error code is ignored.
  timer->async_wait([timer, call = std::move(call)](const asio::error_code&) { call(); });
}

}  // namespace tessel_vuder::utils::clock
