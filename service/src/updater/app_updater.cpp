#include "updater/app_updater.h"

namespace tessel_vuder::updater {

std::shared_ptr<AppUpdater> AppUpdater::create() {
  return std::make_shared<AppUpdater>();
}

// Until the pipe server is built there is nothing to start.
void start_app_updater(const std::shared_ptr<AppUpdater>&) {}

}  // namespace tessel_vuder::updater
