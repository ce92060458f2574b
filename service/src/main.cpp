// tessel_vuder: keeps the desktop client up to date, as a service or as a plain
// process started with a run mode and an action.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/ipc2.h"
#include "app/runtime.h"
#include "app/singleton.h"
#include "app/update_run.h"
#include "build_flavour.h"
#include "service/manager/manager_win.h"
#include "updater/app_updater.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/path_biz/fresh_folders.h"
#include "utils/sorn.h"
#include "utils/thread_id.h"
#include "utils/trelk/core.h"

namespace tessel_vuder {
namespace {

namespace log = utils::log;
constexpr auto kTarget = log_targets::kMain;
constexpr std::string_view kModeError = "tessel vuder run mode is not in service or normal";
constexpr std::string_view kActionUpdate = "update";
constexpr std::string_view kActionCallapp = "callapp";

// The exit status of a mode that ran, or the failure of the start-up.
using RoutineResult = std::expected<int, std::string>;

// A process that is not the first for its action and handed nothing over
// (also when the instance is another account's, out of its reach).
constexpr int kHandOffFailedStatus = 2;
// A process whose update another live process holds, which it could not reach:
// the number of the ending "another run under way".
constexpr int kHeldElsewhereStatus = 106;

// Receives the command line of a later process with the same action, on the
// hand-off server's thread. An update run it starts lives on the main
// runtime, so it goes on after the handler has returned.
void on_second_instance(const app::CmdArgs& args) {
  if (args.action != kActionUpdate) {
    log::info(kTarget, "ignore second instance event with command args={}",
              app::debug_compact(args));
    return;
  }
  const std::shared_ptr<app::App> the_app = app::App::get();
  log::info(kTarget,
            "start tessel vuder on second instance event with command args={}, is_admin={}, "
            "is_elevated={}, can_elevate={}",
            app::debug_compact(args), utils::debug_bool(the_app->is_admin),
            utils::debug_bool(the_app->is_elevated), utils::debug_bool(the_app->can_elevated));
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) {
    log::error(kTarget, "no runtime for the second instance event, hand-off dropped");
    return;
  }
  app::start_hand_off_run(runtime->executor(), the_app, args);
}

// 0 once the service has stopped, 1 when its task ended abnormally.
int service_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& the_app) {
  const bool ok = service::manager::run_service_mode(runtime, the_app, app::process_args_text());
  log::info(kTarget, "process really over");
  return ok ? 0 : 1;
}

// With the action update the exit status is the number of the run's ending
// (0 for Success, 101 to 107 otherwise), or the status of a run that ended
// abnormally; other actions end with 0.
int normal_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& the_app) {
  const auto start = utils::clock::steady_now();
  const std::string& action = the_app->cmd_args.action;
  int status = 0;
  if (action == kActionUpdate) {
    try {
      status = runtime.block_on(app::normal_update_status(the_app, the_app->cmd_args));
    } catch (...) {
      status = app::kRunEndedAbnormallyStatus;
    }
  } else if (action == kActionCallapp) {
    app::callapp_run(runtime, *the_app);  // a failed launch is dropped
  }
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - start);
  utils::console::print_line("[main] start run " + utils::debug_str(action) +
                             " by mode! done!! used: " + std::to_string(used.count()) + "ms ");
  the_app->trelk->release();
  log::info(kTarget, "process really over");
  return status;
}

// The start-up of the first instance for its action: the instance mutex (or
// the hand-off to the process that holds it), the hand-off server, the
// reporting binding, the second-instance handler, the tracking globals and,
// for updates, the updater's pipe server. Nothing when this process is the
// first and went on; else its exit status.
std::optional<int> claim_instance(const std::shared_ptr<app::App>& the_app) {
  const app::CmdArgs& args = the_app->cmd_args;
  const auto instance = app::request_singleton(args);
  if (!instance || *instance != app::Instance::First) {
    log::info(kTarget, "app:second-instance not support curr-action:{}",
              utils::debug_str(args.action));
    if (!instance) return kHandOffFailedStatus;
    if (*instance == app::Instance::HeldByAnotherAccount) {
      utils::console::print_err(
          "tessel_vuder: action " + utils::debug_str(args.action) +
          " not run: its instance is held by a process of another account that this account "
          "cannot reach (exit status " +
          std::to_string(kHandOffFailedStatus) + ")\n");
      return kHandOffFailedStatus;
    }
    return *instance == app::Instance::HandedOver ? 0 : kHeldElsewhereStatus;
  }
  (void)ipc2::create_ipc_server(ipc2::kServiceAddress, the_app);
  (void)the_app->trelk->init();
  app::register_event_handler(*the_app->event_handlers, on_second_instance);

  const std::string is_admin(utils::debug_bool(the_app->is_admin));
  const std::string is_elevated(utils::debug_bool(the_app->is_elevated));
  const std::string can_elevated(utils::debug_bool(the_app->can_elevated));
  utils::sorn::extend_globals({{"mode", args.mode},
                               {"is_admin", is_admin},
                               {"is_elevated", is_elevated},
                               {"can_elevated", can_elevated}});
  if (args.action == kActionUpdate) updater::start_app_updater(the_app->app_updater);
  utils::sorn::event("main_run_start", {{"mode", args.mode}});
  utils::console::print_line("sorn ok ddd");
  log::info(kTarget,
            "start tessel vuder with command args={}, is_admin={}, is_elevated={}, can_elevated={}",
            app::debug_compact(args), is_admin, is_elevated, can_elevated);
  return std::nullopt;
}

struct ModeRow {
  std::string_view mode;
  int (*run)(app::Runtime&, const std::shared_ptr<app::App>&);
};

const ModeRow kModes[] = {
    {"service", service_mode},
    {"normal", normal_mode},
};

RoutineResult main_routine(app::Runtime& runtime) {
  utils::console::print_line("[app] init !! ori_args " +
                             utils::debug_list(app::process_args_text()));
  (void)log::setup_logger();  // without a log the run goes on
  log::info(kTarget, "\n\n");
  log::info(kTarget, "main run. temp_dir：[{}]",
            utils::debug_path(utils::path_biz::system_temp_dir()));

  const std::shared_ptr<app::App> the_app = app::App::get();
  const app::CmdArgs& args = the_app->cmd_args;
  utils::sorn::init_globals(the_app->is_elevated);

  // A service that the service control manager starts claims its instance
  // only once the dispatcher has connected: a process started by hand with
  // the same arguments at the same moment then never takes the instance from
  // the manager's own process (it fails at the dispatcher and ends).
  if (args.mode == "service" && !service::manager::is_console_run(app::process_args_text())) {
    service::manager::set_service_start([the_app] { return !claim_instance(the_app); });
    return service_mode(runtime, the_app);
  }
  if (const auto ended = claim_instance(the_app)) return *ended;

  for (const auto& row : kModes) {
    if (row.mode == args.mode) {
      return row.run(runtime, the_app);
    }
  }
  return std::unexpected(std::string(kModeError));
}

}  // namespace
}  // namespace tessel_vuder

int main(int argc, char** argv) {
  using namespace tessel_vuder;
  utils::thread_number();  // the main thread is thread 1
  build_flavour::start();
  app::set_process_args(std::vector<std::string>(argv, argv + argc));

  std::unique_ptr<app::Runtime> runtime;
  try {
    runtime = std::make_unique<app::Runtime>();
  } catch (const std::exception& e) {
    utils::console::print_err(std::string("Failed building the Runtime: ") + e.what() + "\n");
    return 1;
  }
  app::Runtime::set_main(runtime.get());
  const RoutineResult result = main_routine(*runtime);
  build_flavour::before_exit();
  runtime->shutdown();
  if (!result) utils::console::print_err("Error: " + utils::debug_str(result.error()) + "\n");
  utils::path_biz::remove_empty_fresh_folders();
  // Threads that live as long as the process (the pipe reader, the hand-off
  // server) may still be at work: the process ends without running static
  // destructors under them. Console and log writes are unbuffered.
  std::fflush(nullptr);
  std::_Exit(result ? *result : 1);
}
