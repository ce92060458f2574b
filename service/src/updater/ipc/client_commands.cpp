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

std::mutex g_start_mutex;
StartRun g_start_run;

void start_run(app::CmdArgs args) {
  StartRun replaced;
  {
    std::lock_guard lock(g_start_mutex);
    replaced = g_start_run;
  }
  if (replaced) {
    replaced(std::move(args));
    return;
  }
  auto executor = app::Runtime::current()->executor();
  asio::co_spawn(executor, app::update_run(app::App::get(), std::move(args), false),
                 asio::detached);
}

}  // namespace

void set_start_run(StartRun start) {
  std::lock_guard lock(g_start_mutex);
  g_start_run = std::move(start);
}

asio::awaitable<void> handle_client_message(std::string message,
                                            std::shared_ptr<AppUpdater> updater) {
  utils::console::print_line("异步事件被触发");
  auto parsed = parse_ipc_message(message);
  if (!parsed) co_return;
  if (parsed->event_name == kQuitAndInstall) {
    bool reboot_called = false;
    if (parsed->data) {
      auto data = parse_quit_and_install_data(*parsed->data);
      if (!data) co_return;
      reboot_called = data->reboot_called;
    }
    const std::string flag(utils::debug_bool(reboot_called));
    updater->track_event("user_quit_and_install", {{"reboot_called", flag}});
    utils::log::info(log_targets::kUpdaterIpc,
                     "用户点击立即重启，QuitAndInstall 保留文件不要删除！ reboot_called {}", flag);
    if (!reboot_called) (void)install_helper::restart_flag_file(false);
    co_return;
  }
  utils::console::print_line("[appUpdater] 请执行手动更新!");
  app::CmdArgs args = updater->process_args();
  args.uact = std::string(kAppTrigger);
  start_run(std::move(args));
}

}  // namespace tessel_vuder::updater::ipc
