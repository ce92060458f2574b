#pragma once

#include <asio.hpp>
#include <memory>

#include "app/cmd_args.h"

namespace tessel_vuder::app {

struct App;

// Starts an update run for `args` on the caller's runtime; with `wait` it
// returns when the run has ended.
asio::awaitable<void> update_run(std::shared_ptr<App> app, CmdArgs args, bool wait);

}  // namespace tessel_vuder::app
