#pragma once

#include <memory>

// The updater of this process, shared by reference between the App and the
// update runs. Any thread.
namespace tessel_vuder::updater {

class AppUpdater {
 public:
  static std::shared_ptr<AppUpdater> create();
};

// Makes sure the updater's pipe server towards the desktop client serves.
void start_app_updater(const std::shared_ptr<AppUpdater>& updater);

}  // namespace tessel_vuder::updater
