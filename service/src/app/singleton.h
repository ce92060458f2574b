#pragma once

#include <expected>
#include <string>

#include "app/cmd_args.h"

namespace tessel_vuder::app {

// Takes the instance mutex "Global\tessel_vuder-" + action, held until the
// process ends. True when this process is the first for its action, or when
// the process on the hand-off address refused the hand-off (it serves another
// action), so this one runs its action itself; false when another one holds
// it and this one handed its command line to it; the error
// when nothing went out (no server to dial, the command line not written, the
// send failed).
std::expected<bool, std::string> request_singleton(const CmdArgs& args);

}  // namespace tessel_vuder::app
