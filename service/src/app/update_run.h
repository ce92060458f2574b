#pragma once

#include <asio.hpp>
#include <memory>
#include <optional>

#include "app/cmd_args.h"
#include "updater/updater_error.h"

namespace tessel_vuder::app {

struct App;

// Starts an update run for `args` (action "update" only) as a task of its own
// on the caller's executor. With `wait` it returns the run's outcome once the
// run has ended; without, it returns none at once and the run goes on. None
// also when the action is not "update" or the run ended abnormally.
asio::awaitable<std::optional<updater::RunOutcome>> update_run(std::shared_ptr<App> app,
                                                               CmdArgs args, bool wait);

}  // namespace tessel_vuder::app
