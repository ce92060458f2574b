#pragma once

#include <asio.hpp>
#include <memory>

#include "app/cmd_args.h"

// The client launcher used by the action callapp. Runs on the runtime's workers.
namespace tessel_vuder::caller {

// Handle without state, held by the launch task while it runs.
struct Caller {};

// Starts the desktop client as `args` ask.
asio::awaitable<void> call_app(app::CmdArgs args, std::shared_ptr<Caller> caller);

}  // namespace tessel_vuder::caller
