#include "app/update_run.h"

namespace tessel_vuder::app {

// Until the updater is built, an update run ends at once.
asio::awaitable<void> update_run(std::shared_ptr<App>, CmdArgs, bool) {
  co_return;
}

}  // namespace tessel_vuder::app
