#include "caller/caller.h"

namespace tessel_vuder::caller {

// Until the client launcher is built, the launch ends at once.
asio::awaitable<void> call_app(app::CmdArgs, std::shared_ptr<Caller>) {
  co_return;
}

}  // namespace tessel_vuder::caller
