#include "service/update.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "app/app.h"
#include "app/update_run.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/log.h"
#include "utils/log_targets.h"

namespace tessel_vuder::service::update {
namespace {

namespace log = utils::log;
using utils::watch::Wake;
constexpr auto kTarget = log_targets::kServiceUpdate;

std::mutex g_tick_run_mutex;
TickRun g_tick_run;
std::atomic<std::chrono::steady_clock::rep> g_period{0};

TickRun tick_run() {
  std::lock_guard lock(g_tick_run_mutex);
  return g_tick_run;
}

// Ends when the flag reads true or is closed.
asio::awaitable<void> wait_for_stop(StopReceiver stop) {
  for (;;) {
    auto change = stop.changed();
    if (co_await std::move(change) == Wake::Closed) co_return;
    if (stop.read()) co_return;
  }
}

enum class FirstEnd { Loop, Stop };

}  // namespace

asio::awaitable<void> run_update_for_tick(std::shared_ptr<app::App> app) {
  const app::CmdArgs args = app->cmd_args;
  auto run = app::update_run(std::move(app), args, true);
  (void)co_await std::move(run);
}

std::pair<StopSender, StopReceiver> make_stop_flag() {
  return utils::watch::channel(false);
}

void set_period(std::chrono::steady_clock::duration period) {
  g_period.store(period.count());
}

void set_tick_run(TickRun run) {
  std::lock_guard lock(g_tick_run_mutex);
  g_tick_run = std::move(run);
}

asio::awaitable<void> run_task(std::shared_ptr<app::App> app, StopReceiver stop) {
  auto executor = co_await asio::this_coro::executor;
  auto first = std::make_shared<utils::watch::OneShot<FirstEnd>>();
  // Set before the loop's end is given, read after it is taken.
  auto loop_failure = std::make_shared<std::exception_ptr>();
  StopReceiver loop_reader = stop;
  auto loop = update_loop(std::move(app), std::move(loop_reader));
  // An abnormal end of the loop counts as its end.
  asio::co_spawn(executor, std::move(loop), [first, loop_failure](std::exception_ptr failure) {
    *loop_failure = failure;
    first->give(FirstEnd::Loop);
  });
  utils::console::print_line("over run task");
  auto stop_wait = wait_for_stop(std::move(stop));
  asio::co_spawn(executor, std::move(stop_wait),
                 [first](std::exception_ptr) { first->give(FirstEnd::Stop); });
  auto waiting = first->wait();
  const FirstEnd end = co_await std::move(waiting);
  if (end == FirstEnd::Loop) {
    log::info(kTarget, "run_task watch handle done");
  } else {
    log::info(kTarget, "run_task receiver changed err or stop event");
  }
  log::info(kTarget, "all task done");
  // Without its loop the service updates nothing more: its failure is the
  // task's, for the service to report.
  if (end == FirstEnd::Loop && *loop_failure) std::rethrow_exception(*loop_failure);
}

asio::awaitable<void> update_loop(std::shared_ptr<app::App> app, StopReceiver stop) {
  const TickRun run = tick_run();
  const auto start = utils::clock::steady_now();
  const std::chrono::steady_clock::duration set(g_period.load());
  const auto period = set > set.zero() ? set : utils::clock::scaled(kUpdateInterval);
  std::int64_t next_tick = 0;
  std::int32_t counter = 0;
  for (;; ++counter) {
    auto wait = stop.changed_until(start + next_tick * period);
    const Wake why = co_await std::move(wait);
    if (why == Wake::TimedOut) {
      ++next_tick;
      log::info(kTarget, "interval ticked ={}, interval={}", counter, kUpdateInterval.count());
      if (counter == 0) {
        log::info(kTarget, "interval ticked = 0 ,no run update");
      } else {
        auto update = run ? run(app) : run_update_for_tick(app);
        // A run that fails is this tick's alone: the next tick runs anew.
        try {
          co_await std::move(update);
        } catch (const std::exception& e) {
          log::warn(kTarget, "update run of tick {} ended abnormally: {}", counter, e.what());
        } catch (...) {
          log::warn(kTarget, "update run of tick {} ended abnormally", counter);
        }
      }
    } else if (why == Wake::Closed) {
      // Nobody is left to stop the loop: it ends as on a stop.
      co_return;
    } else if (stop.read()) {
      log::info(kTarget, "update run method watch change stop event");
      co_return;
    }
    log::info(kTarget, "update service run count={}", counter);
  }
}

}  // namespace tessel_vuder::service::update
