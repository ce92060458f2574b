#pragma once

#include <expected>
#include <string>

#include "app/cmd_args.h"

namespace tessel_vuder::app {

// True when this process is the first for its action; false when another one
// runs and this one handed its command line to it; or the failure of the
// hand-off.
std::expected<bool, std::string> request_singleton(const CmdArgs& args);

}  // namespace tessel_vuder::app
