#include "service/manager/manager_win.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/runtime.h"
#include "pexa/win/service_control.h"
#include "pexa/win/wide_text.h"
#include "service/update.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/win_error.h"

namespace tessel_vuder::service::manager {
namespace {

namespace log = utils::log;
namespace win = pexa::win;
constexpr auto kTarget = log_targets::kServiceManager;
constexpr std::string_view kConsoleRunArg = "--debug";

// What the control handler holds: the stop flag's writer.
struct ControlContext {
  update::StopSender stop;
};

// The controls the handler can name; any other code cannot be decoded.
struct ControlRow {
  std::uint32_t code;
  std::string_view name;
};
constexpr ControlRow kControls[] = {
    {win::kServiceControlStop, "Stop"},
    {win::kServiceControlPause, "Pause"},
    {win::kServiceControlContinue, "Continue"},
    {win::kServiceControlInterrogate, "Interrogate"},
    {win::kServiceControlShutdown, "Shutdown"},
    {6, "ParamChange"},
    {7, "NetBindAdd"},
    {8, "NetBindRemove"},
    {9, "NetBindEnable"},
    {10, "NetBindDisable"},
    {11, "DeviceEvent"},
    {12, "HardwareProfileChange"},
    {13, "PowerEvent"},
    {14, "SessionChange"},
    {15, "Preshutdown"},
    {16, "TimeChange"},
    {32, "TriggerEvent"},
};

asio::awaitable<void> stop_after(update::StopSender stop, std::chrono::seconds length) {
  auto wait = utils::clock::wait_for(length);
  co_await std::move(wait);
  (void)stop.send(true);
}

// The service task without the service control manager, stopped by a timer.
asio::awaitable<void> console_run(std::shared_ptr<app::App> app) {
  auto [stop, reader] = update::make_stop_flag();
  auto executor = co_await asio::this_coro::executor;
  auto stopper_done = std::make_shared<utils::watch::OneShot<bool>>();
  auto stopper = stop_after(std::move(stop), kConsoleRunLength);
  asio::co_spawn(executor, std::move(stopper),
                 [stopper_done](std::exception_ptr) { stopper_done->give(true); });
  auto task = update::run_task(std::move(app), std::move(reader));
  co_await std::move(task);
  auto stopper_end = stopper_done->wait();
  co_await std::move(stopper_end);
}

asio::awaitable<void> service_routine(std::shared_ptr<app::App> app, update::StopReceiver stop) {
  log::info(kTarget, "hello service, thread is running");
  auto task = update::run_task(std::move(app), std::move(stop));
  co_await std::move(task);
}

std::expected<void, std::string> report(win::ServiceStatusHandle handle, std::uint32_t state,
                                        std::uint32_t accepted, std::uint32_t exit_code = 0,
                                        std::uint32_t specific_code = 0) {
  win::ServiceStatus status;
  status.service_type = win::kServiceWin32OwnProcess;
  status.current_state = state;
  status.controls_accepted = accepted;
  status.win32_exit_code = exit_code;
  status.service_specific_exit_code = specific_code;
  auto reported = win::SetServiceStatus(handle, status);
  if (!reported) return std::unexpected(utils::win_error_text(reported.error()));
  return {};
}

// Shuts the service runtime down. Tasks still pending are destroyed with it,
// unless blocking work outlasted the shutdown's bound: that work may still
// hand its result to the runtime, which then stays (the process ends soon).
void shut_down(std::unique_ptr<app::Runtime> runtime) {
  runtime->shutdown();
  if (runtime->abandoned_blocking_work()) (void)runtime.release();
}

// Set when a service task has ended abnormally (the service runs on a thread
// of its own, the mode's caller learns it on the main thread).
std::atomic<bool> g_task_failed{false};

// The failure of a service task that ended abnormally, logged at ERROR.
void note_task_failure(std::exception_ptr failure) {
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::error(kTarget, "service task ended abnormally, the service stops: {}", what);
  g_task_failed = true;
}

std::function<bool()>& service_start() {
  static std::function<bool()> start;
  return start;
}

// Tells the service control manager that this service did not start: another
// process holds the service's instance.
void report_not_started() {
  auto [stop, reader] = update::make_stop_flag();
  auto context = std::make_unique<ControlContext>(ControlContext{std::move(stop)});
  auto handle = win::RegisterServiceCtrlHandlerEx(kServiceName, on_service_control, context.get());
  if (!handle) {
    log::warn(kTarget, "run_service error {}", utils::win_error_text(handle.error()));
    return;
  }
  auto stopped = report(*handle, win::kServiceStopped, 0, win::error::kServiceAlreadyRunning);
  if (!stopped) {
    (void)context.release();  // the handler stays registered
    log::warn(kTarget, "run_service error {}", stopped.error());
    return;
  }
  log::warn(kTarget, "run_service error another process holds the service's instance");
}

}  // namespace

bool is_console_run(const std::vector<std::string>& process_args) {
  return process_args.size() >= 2 && process_args[1] == kConsoleRunArg;
}

void set_service_start(std::function<bool()> start) {
  service_start() = std::move(start);
}

bool run_service_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& app,
                      const std::vector<std::string>& process_args) {
  if (is_console_run(process_args)) {
    utils::console::print_line("main argc=" + utils::debug_list(process_args));
    try {
      runtime.block_on(console_run(app));
    } catch (...) {
      note_task_failure(std::current_exception());
    }
    return !g_task_failed;
  }
  const std::vector<win::ServiceTableEntry> table = {{kServiceName, my_service_main}};
  if (auto dispatched = win::StartServiceCtrlDispatcher(table); !dispatched) {
    // Not started by the service control manager: nothing to run.
    log::debug(kTarget, "service dispatcher: {}", utils::win_error_text(dispatched.error()));
  }
  return !g_task_failed;
}

void my_service_main(std::uint32_t argc, char16_t** argv) {
  std::vector<std::string> args;
  for (std::uint32_t i = 0; i < argc && argv[i]; ++i) args.push_back(win::ToUtf8Lenient(argv[i]));
  log::info(kTarget, "my_service_main start >> arguments {}", utils::debug_list(args));
  if (const auto& start = service_start(); start && !start()) {
    report_not_started();
    return;
  }
  if (auto ran = run_service(); !ran) log::warn(kTarget, "run_service error {}", ran.error());
}

std::expected<void, std::string> run_service() {
  auto [stop, reader] = update::make_stop_flag();
  std::unique_ptr<app::Runtime> runtime;
  try {
    runtime = std::make_unique<app::Runtime>();
  } catch (const std::exception& e) {
    log::error(kTarget, "failed to create the service runtime: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  auto context = std::make_unique<ControlContext>(ControlContext{std::move(stop)});
  auto handle = win::RegisterServiceCtrlHandlerEx(kServiceName, on_service_control, context.get());
  if (!handle) {
    const std::string text = utils::win_error_text(handle.error());
    log::error(kTarget, "Failed to register service control handler: {}", text);
    shut_down(std::move(runtime));
    return std::unexpected(text);
  }
  if (auto running = report(*handle, win::kServiceRunning, win::kServiceAcceptStop); !running) {
    // The handler stays registered and may still be called: its context stays.
    (void)context.release();
    shut_down(std::move(runtime));
    return running;
  }
  log::info(kTarget, "start run service");
  bool failed = false;
  try {
    runtime->block_on(service_routine(app::App::get(), std::move(reader)));
  } catch (...) {
    note_task_failure(std::current_exception());
    failed = true;
  }
  auto stopped = failed ? report(*handle, win::kServiceStopped, 0,
                                 win::error::kServiceSpecificError, kTaskFailedCode)
                        : report(*handle, win::kServiceStopped, 0);
  if (stopped) {
    // No control reaches the handler after the stopped report; the writer's
    // end wakes whatever still waits on the flag.
    context.reset();
  } else {
    (void)context.release();
  }
  if (stopped) log::info(kTarget, "service is over");
  shut_down(std::move(runtime));
  return stopped;
}

std::uint32_t on_service_control(std::uint32_t control, std::uint32_t, void*, void* context) {
  const ControlRow* row = nullptr;
  for (const auto& r : kControls) {
    if (r.code == control) row = &r;
  }
  if (!row) return win::error::kCallNotImplemented;
  log::info(kTarget, "Got service control event: {}", row->name);
  switch (control) {
    case win::kServiceControlInterrogate:
      return win::error::kSuccess;
    case win::kServiceControlStop:
      // Logged before the flag is raised: the service task logs its own end as
      // soon as it sees the flag, on another thread.
      log::info(kTarget, "Stopping service...");
      (void)static_cast<ControlContext*>(context)->stop.send(true);
      return win::error::kSuccess;
    default:
      return win::error::kCallNotImplemented;
  }
}

}  // namespace tessel_vuder::service::manager
