#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessel_vuder::app {
class Runtime;
struct App;
}  // namespace tessel_vuder::app

// The service mode: the console run of the service task, or the hand-over of
// the main thread to the service dispatcher. Main thread.
namespace tessel_vuder::service::manager {

// Runs the service mode until the service has stopped.
void run_service_mode(app::Runtime& runtime, const std::shared_ptr<app::App>& app,
                      const std::vector<std::string>& process_args);

}  // namespace tessel_vuder::service::manager
