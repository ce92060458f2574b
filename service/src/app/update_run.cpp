#include "app/update_run.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "updater/app_updater.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/sorn.h"
#include "utils/watch.h"

namespace tessel_vuder::app {
namespace {

constexpr auto kTarget = log_targets::kApp;
constexpr std::string_view kActionUpdate = "update";

using RunEnd = utils::watch::OneShot<int>;

// The test build's holds, set once at start.
struct Holds {
  std::mutex mutex;
  std::chrono::milliseconds own_run{0};
  std::chrono::milliseconds ending{0};
};

Holds& holds() {
  static Holds* const h = new Holds;  // read until the process ends
  return *h;
}

int status_of(const std::optional<updater::RunOutcome>& outcome) {
  return outcome ? updater::numeric_code(updater::outcome_code(*outcome)) : 0;
}

int refused_status() {
  return updater::numeric_code(updater::UpdaterErrorCode::Concurrency);
}

// Waits, at most `bound` of real time, until `done` holds.
asio::awaitable<void> poll_until(std::chrono::milliseconds bound,
                                 const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

// The update runs started for hand-offs: the ends of those under way (an end
// is dropped once its run has ended; whoever waits holds its own share), and
// the status of the last one that ran. `gate` is held while a hand-off is
// admitted and when the process stops taking them; `mutex` guards the rest.
// Any thread.
struct HandOffRuns {
  std::mutex gate;
  bool ending = false;
  std::size_t refused = 0;

  std::mutex mutex;
  std::vector<std::shared_ptr<RunEnd>> live;
  std::size_t started = 0;
  std::optional<int> last_ran;
};

std::shared_ptr<HandOffRuns> make_hand_off_runs() {
  return std::make_shared<HandOffRuns>();
}

namespace {

asio::awaitable<void> hand_off_run(std::shared_ptr<App> app, CmdArgs args,
                                   std::shared_ptr<RunEnd> end) {
  const std::shared_ptr<HandOffRuns> runs = app->hand_off_runs;
  int status = kRunEndedAbnormallyStatus;
  try {
    auto run = update_run(std::move(app), std::move(args), true);
    status = status_of(co_await std::move(run));
  } catch (...) {
    // logged by update_run
  }
  {
    std::lock_guard lock(runs->mutex);
    std::erase(runs->live, end);
    if (status != refused_status()) runs->last_ran = status;
  }
  end->give(status);
}

// Test build only: holds the own run until a hand-off run has started and
// claimed the update.
asio::awaitable<void> hold_own_run(const App& app) {
  std::chrono::milliseconds bound;
  {
    std::lock_guard lock(holds().mutex);
    bound = holds().own_run;
  }
  HandOffRuns& runs = *app.hand_off_runs;
  co_await poll_until(bound, [&] {
    std::lock_guard lock(runs.mutex);
    return runs.started > 0 && app.app_updater->run_claimed();
  });
}

// Test build only: holds the ending process until a hand-off has been refused.
asio::awaitable<void> hold_ending(HandOffRuns& runs) {
  std::chrono::milliseconds bound;
  {
    std::lock_guard lock(holds().mutex);
    bound = holds().ending;
  }
  co_await poll_until(bound, [&] {
    std::lock_guard lock(runs.gate);
    return runs.refused > 0;
  });
}

}  // namespace

asio::awaitable<std::optional<updater::RunOutcome>> update_run(std::shared_ptr<App> app,
                                                               CmdArgs args, bool wait) {
  if (args.action != kActionUpdate) {
    utils::console::print_line("update_run only run when args.action == update, curr? " +
                               utils::debug_str(args.action));
    utils::log::warn(kTarget, "args.action [{}] 不正确，阻止update！！",
                     utils::debug_str(args.action));
    co_return std::nullopt;
  }
  utils::sorn::event("update_ready_run", {});
  utils::log::info(kTarget, "[appUpdater] ready-to-run-uact[{}]", utils::debug_str(args.uact));
  std::shared_ptr<updater::AppUpdater> updater = app->app_updater;
  auto executor = co_await asio::this_coro::executor;
  auto task = updater::AppUpdater::run(std::move(args), std::move(updater), app->is_elevated);
  if (!wait) {
    asio::co_spawn(executor, std::move(task), asio::detached);
    co_return std::nullopt;
  }
  try {
    co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
  } catch (const std::exception& e) {
    utils::log::error(kTarget, "[appUpdater] update run ended abnormally: {}", e.what());
    throw;
  } catch (...) {
    utils::log::error(kTarget, "[appUpdater] update run ended abnormally");
    throw;
  }
}

asio::awaitable<int> normal_update_status(std::shared_ptr<App> app, CmdArgs args) {
  const std::shared_ptr<HandOffRuns> runs = app->hand_off_runs;
  const std::shared_ptr<updater::AppUpdater> updater = app->app_updater;
  // Whichever run of this process decides its end first (this one, or a
  // hand-off run that holds the update) closes the door to hand-offs: a
  // process that comes now would hand its command line to one that ends.
  updater->set_end_notice([runs] {
    std::lock_guard lock(runs->gate);
    runs->ending = true;
  });
  int status = 0;
  try {
    co_await hold_own_run(*app);
    auto run = update_run(app, std::move(args), true);
    status = status_of(co_await std::move(run));
  } catch (...) {
    status = kRunEndedAbnormallyStatus;
  }
  const auto under_way = [&runs] {
    std::lock_guard lock(runs->mutex);
    return runs->live;
  };
  // Refused, this run has not ended the process's update: a hand-off run
  // that holds it goes on, taking hand-offs until it decides its own end.
  if (status == refused_status()) {
    for (const auto& end : under_way()) (void)co_await end->wait();
  }
  // From here on no hand-off run starts; those taken before are waited for.
  refuse_hand_offs(*app);
  {
    std::lock_guard lock(runs->mutex);
    // A hand-off run that ran before this one ran does not speak for the
    // process; one that held the update while this one was refused does.
    if (status != refused_status()) runs->last_ran.reset();
  }
  for (const auto& end : under_way()) (void)co_await end->wait();
  updater->set_end_notice({});
  co_await hold_ending(*runs);
  std::optional<int> held_by;
  {
    std::lock_guard lock(runs->mutex);
    held_by = runs->last_ran;
  }
  if (!held_by) co_return status;
  utils::log::info(kTarget,
                   "[appUpdater] the update was run for a hand-off, which ended with status {}",
                   *held_by);
  co_return *held_by;
}

void start_hand_off_run(const asio::any_io_executor& executor, std::shared_ptr<App> app,
                        CmdArgs args) {
  auto end = std::make_shared<RunEnd>();
  {
    std::lock_guard lock(app->hand_off_runs->mutex);
    app->hand_off_runs->live.push_back(end);
    ++app->hand_off_runs->started;
  }
  asio::co_spawn(executor, hand_off_run(std::move(app), std::move(args), std::move(end)),
                 asio::detached);
}

bool admit_hand_off(App& app, const std::function<void()>& deliver) {
  HandOffRuns& runs = *app.hand_off_runs;
  std::lock_guard lock(runs.gate);
  if (runs.ending) {
    ++runs.refused;
    return false;
  }
  deliver();
  return true;
}

void refuse_hand_offs(App& app) {
  std::lock_guard lock(app.hand_off_runs->gate);
  app.hand_off_runs->ending = true;
}

std::size_t kept_hand_off_runs(const App& app) {
  std::lock_guard lock(app.hand_off_runs->mutex);
  return app.hand_off_runs->live.size();
}

void set_own_run_hold(std::chrono::milliseconds bound) {
  std::lock_guard lock(holds().mutex);
  holds().own_run = bound;
}

void set_ending_hold(std::chrono::milliseconds bound) {
  std::lock_guard lock(holds().mutex);
  holds().ending = bound;
}

}  // namespace tessel_vuder::app
