#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/cmd_args.h"

namespace tessel_vuder::updater {
class AppUpdater;
}

// The desktop client's commands on the pipe: "quit-and-install", and any other
// name as a request to update now. Runs on the pipe reader's runtime.
namespace tessel_vuder::updater::ipc {

// Starts an update run for `args` without waiting for it.
using StartRun = std::function<void(app::CmdArgs args)>;

// Replaces how a requested run is started (none: the program's own, which
// calls `app::update_run` with the App and `wait` off). For in-process tests.
void set_start_run(StartRun start);

struct IpcMessage;

// One command of the client: its event name and what it does.
struct ClientCommand {
  std::string_view name;
  void (*handle)(const IpcMessage& message, AppUpdater& updater);
};

// The row for every name that is not a command of its own: a request to
// update now.
extern const ClientCommand kAnyOtherClientCommand;

// The command that handles event `name`: its own row, else
// kAnyOtherClientCommand.
const ClientCommand& client_command(std::string_view name);

// Handles one client message.
asio::awaitable<void> handle_client_message(std::string message,
                                            std::shared_ptr<AppUpdater> updater);

}  // namespace tessel_vuder::updater::ipc
