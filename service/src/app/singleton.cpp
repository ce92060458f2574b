#include "app/singleton.h"

namespace tessel_vuder::app {

// Until the instance mutex and the hand-off are built, every process is first.
std::expected<bool, std::string> request_singleton(const CmdArgs&) {
  return true;
}

}  // namespace tessel_vuder::app
