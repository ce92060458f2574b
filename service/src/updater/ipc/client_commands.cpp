/*
 * Turns a message from the client into an action on the updater. `handle_client_message` parses
 * the text, `client_command` picks a handler by event name, and the handler runs to its end before
 * the coroutine finishes. One handler settles what happens to the restart flag file; the fallback
 * starts an update run, either the built-in one or the replacement set through `set_start_run`.
 */
#include "updater/ipc/client_commands.h"

#include <mutex>

#include "app/app.h"
#include "app/runtime.h"
#include "app/update_run.h"
#include "updater/app_updater.h"
#include "updater/install_helper.h"
#include "updater/ipc/ipc_message.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"

namespace tessel_vuder::updater::ipc {
namespace {

constexpr std::string_view kAppTrigger = "app-trigger";

// Guards `g_start_run`, which is set and read through separate calls.
std::mutex g_start_mutex;
StartRun g_start_run;

void start_run(app::CmdArgs args) {
  StartRun replaced;
  {
    std::lock_guard lock(g_start_mutex);
    // Copied under the lock and called after it is released, so a replacement may itself call
    // `set_start_run` without deadlocking.
    replaced = g_start_run;
  }
  if (replaced) {
    replaced(std::move(args));
    return;
  }
  // Needs a current runtime. The run is detached, so the handler returns before the update has
  // ended.
  auto executor = app::Runtime::current()->executor();
  asio::co_spawn(executor, app::update_run(app::App::get(), std::move(args), false),
                 asio::detached);
}

// "quit-and-install": the user chose to restart now. Unless the client has
// already called the restart, the restart flag file is deleted.
void quit_and_install(const IpcMessage& message, AppUpdater& updater) {
  // A message without data counts as false and deletes the flag file; data that does not parse
  // ends the handler with the file untouched.
  bool reboot_called = false;
  if (message.data) {
    auto data = parse_quit_and_install_data(*message.data);
    if (!data) return;
    reboot_called = data->reboot_called;
  }
  const std::string flag(utils::debug_bool(reboot_called));
  updater.track_event("user_quit_and_install", {{"reboot_called", flag}});
  utils::log::info(log_targets::kUpdaterIpc,
                   "用户点击立即重启，QuitAndInstall 保留文件不要删除！ reboot_called {}", flag);
  if (!reboot_called) (void)install_helper::restart_flag_file(false);
}

// Any other name: a request to update now, run with the process's own
// arguments as triggered by the client.
void update_now(const IpcMessage&, AppUpdater& updater) {
  utils::console::print_line("[appUpdater] 请执行手动更新!");
  app::CmdArgs args = updater.process_args();
  // Set on the local value, so the updater's own arguments keep their trigger.
  args.uact = std::string(kAppTrigger);
  start_run(std::move(args));
}

constexpr ClientCommand kClientCommands[] = {
    {kQuitAndInstall, quit_and_install},
};

}  // namespace

const ClientCommand kAnyOtherClientCommand{"", update_now};

// The reference stays valid for the whole program, as it names either a table entry or the
// fallback, both static.
const ClientCommand& client_command(std::string_view name) {
  for (const auto& command : kClientCommands)
    if (command.name == name) return command;
  return kAnyOtherClientCommand;
}

void set_start_run(StartRun start) {
  std::lock_guard lock(g_start_mutex);
  // An empty function brings back the built-in run.
  g_start_run = std::move(start);
}

asio::awaitable<void> handle_client_message(std::string message,
                                            std::shared_ptr<AppUpdater> updater) {
  utils::console::print_line("异步事件被触发");
  auto parsed = parse_ipc_message(message);
  if (!parsed) co_return;
  client_command(parsed->event_name).handle(*parsed, *updater);
}

}  // namespace tessel_vuder::updater::ipc
