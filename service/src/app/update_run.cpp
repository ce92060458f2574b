#include "app/update_run.h"

#include <exception>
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

// The ends of the update runs started for hand-offs, in the order they were
// started. Kept for the process's life: a hand-off is one process start, so
// the list stays short. Any thread.
struct HandOffRuns {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunEnd>> ends;
  std::chrono::milliseconds own_run_hold{0};
};

HandOffRuns& hand_off_runs() {
  static HandOffRuns* const runs = new HandOffRuns;  // read until the process ends
  return *runs;
}

std::vector<std::shared_ptr<RunEnd>> started_hand_off_runs() {
  std::lock_guard lock(hand_off_runs().mutex);
  return hand_off_runs().ends;
}

int status_of(const std::optional<updater::RunOutcome>& outcome) {
  return outcome ? updater::numeric_code(updater::outcome_code(*outcome)) : 0;
}

asio::awaitable<void> hand_off_run(std::shared_ptr<App> app, CmdArgs args,
                                   std::shared_ptr<RunEnd> end) {
  int status = kRunEndedAbnormallyStatus;
  try {
    auto run = update_run(std::move(app), std::move(args), true);
    status = status_of(co_await std::move(run));
  } catch (...) {
    // logged by update_run
  }
  end->give(status);
}

// Test build only: holds the own run until a hand-off run has started and
// claimed the update.
asio::awaitable<void> hold_own_run(const App& app) {
  std::chrono::milliseconds bound;
  {
    std::lock_guard lock(hand_off_runs().mutex);
    bound = hand_off_runs().own_run_hold;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while ((started_hand_off_runs().empty() || !app.app_updater->run_claimed()) &&
         std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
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
  const int kRefused = updater::numeric_code(updater::UpdaterErrorCode::Concurrency);
  int status = 0;
  try {
    co_await hold_own_run(*app);
    auto run = update_run(std::move(app), std::move(args), true);
    status = status_of(co_await std::move(run));
  } catch (...) {
    co_return kRunEndedAbnormallyStatus;
  }
  if (status != kRefused) co_return status;
  // Whatever holds the update started before this refusal; a hand-off run
  // that did ends with another status than the refusal's.
  std::optional<int> held_by;
  for (const auto& end : started_hand_off_runs()) {
    const int ended = co_await end->wait();
    if (ended != kRefused) held_by = ended;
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
    std::lock_guard lock(hand_off_runs().mutex);
    hand_off_runs().ends.push_back(end);
  }
  asio::co_spawn(executor, hand_off_run(std::move(app), std::move(args), std::move(end)),
                 asio::detached);
}

void set_own_run_hold(std::chrono::milliseconds bound) {
  std::lock_guard lock(hand_off_runs().mutex);
  hand_off_runs().own_run_hold = bound;
}

}  // namespace tessel_vuder::app
