#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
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
// the service dispatcher (whose failure is ignored). Main thread.
void run_service_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& app,
                      const std::vector<std::string>& process_args);

// The service main that the dispatcher calls with the start arguments.
void my_service_main(std::uint32_t argc, char16_t** argv);

// Runs the service on a runtime of its own until its task has ended, with the
// status reports around it; the error's text when it could not.
std::expected<void, std::string> run_service();

// The control handler: 0 for Interrogate and Stop (which sets the stop flag
// held in `context`), 120 for any other control. Dispatcher thread.
std::uint32_t on_service_control(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                 void* context);

}  // namespace tessel_vuder::service::manager
