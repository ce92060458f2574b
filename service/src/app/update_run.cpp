#include "app/update_run.h"

#include <exception>
#include <string>

#include "app/app.h"
#include "updater/app_updater.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/sorn.h"

namespace tessel_vuder::app {
namespace {

constexpr auto kTarget = log_targets::kApp;
constexpr std::string_view kActionUpdate = "update";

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
  try {
    auto run = update_run(std::move(app), std::move(args), true);
    const std::optional<updater::RunOutcome> outcome = co_await std::move(run);
    co_return outcome ? updater::numeric_code(updater::outcome_code(*outcome)) : 0;
  } catch (...) {
    co_return kRunEndedAbnormallyStatus;
  }
}

}  // namespace tessel_vuder::app
