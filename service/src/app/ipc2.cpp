#include "app/ipc2.h"

namespace tessel_vuder::ipc2 {

// Until the hand-off sockets are built, no server starts.
bool create_ipc_server(std::string_view, std::shared_ptr<app::App>) {
  return false;
}

}  // namespace tessel_vuder::ipc2
