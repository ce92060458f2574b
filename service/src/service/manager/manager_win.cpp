#include "service/manager/manager_win.h"

namespace tessel_vuder::service::manager {

// Until the service runtime is built, the service mode stops at once.
void run_service_mode(app::Runtime&, const std::shared_ptr<app::App>&,
                      const std::vector<std::string>&) {}

}  // namespace tessel_vuder::service::manager
