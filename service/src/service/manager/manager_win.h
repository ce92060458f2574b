#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel_vuder::app {
class Runtime;
struct App;
}  // namespace tessel_vuder::app

// The service mode: the console run of the service task, or the hand-over of
// the main thread to the service dispatcher, which runs the service main on a
// thread of its own and calls the control handler on the main thread.
namespace tessel_vuder::service::manager {

// The name of the service in its table and its handler registration.
inline constexpr char16_t kServiceName[] = u"aatest";

// How long the console run lets its service task run (scaled).
inline constexpr std::chrono::seconds kConsoleRunLength{60};

// Runs the service mode until the service has stopped: with "--debug" as the
// first argument after the program path the console run on `runtime`, else
// the service dispatcher (whose failure is ignored). False when the service
// task ended abnormally (its update loop failed). Main thread.
bool run_service_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& app,
                      const std::vector<std::string>& process_args);

// The status of a service whose task ended abnormally, reported as it
// stops: ERROR_SERVICE_SPECIFIC_ERROR with this service-specific code, so
// that the manager's recovery for failed services applies.
inline constexpr std::uint32_t kTaskFailedCode = 1;

// Whether the process arguments ask for the console run ("--debug" first).
bool is_console_run(const std::vector<std::string>& process_args);

// What the service main does first, once the service control manager has
// started this process and the dispatcher has connected: the start-up that
// claims the instance. False ends the service main at once, reported to the
// manager as stopped with ERROR_SERVICE_ALREADY_RUNNING. Main thread, before
// run_service_mode.
void set_service_start(std::function<bool()> start);

// The service main that the dispatcher calls with the start arguments.
void my_service_main(std::uint32_t argc, char16_t** argv);

// Runs the service on a runtime of its own until its task has ended, with the
// status reports around it; the error's text when it could not. A task that
// ended abnormally is logged at ERROR and reported as a failed stop.
std::expected<void, std::string> run_service();

// The control handler: 0 for Interrogate and Stop (which sets the stop flag
// held in `context`), 120 for any other control. Dispatcher thread.
std::uint32_t on_service_control(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                 void* context);

}  // namespace tessel_vuder::service::manager
