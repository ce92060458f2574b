// The last phase of an update run: the silent install of the verified package,
// the installer's state mutexes, the wait for the desktop client to quit and
// the run's end from the installer's result.

#include <filesystem>
#include <string>

#include "updater/app_updater.h"
#include "updater/install_helper.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/mutex.h"
#include "utils/path_biz.h"
#include "utils/process_biz.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
namespace process_biz = utils::process_biz;
using utils::debug_bool;
constexpr auto kPreInstallLog = log_targets::kAppUpdater;

constexpr std::uint8_t kSuccHolding = 1;
constexpr std::uint8_t kSuccClientRan = 2;

constexpr std::string_view kUnknownFailText = "预安装失败，未知异常！";
constexpr std::string_view kInstallerFailText = "预安装进程异常退出";
constexpr std::string_view kClientNotRunningText = "主应用未启动，直接更新~";
constexpr std::string_view kClientQuitText = "等待主应用退出，完成更新~";
constexpr std::string_view kExeSuffix = ".exe";

constexpr auto kPollInterval = std::chrono::seconds(1);

// Waits once a second until the installer's result is stored, at most as long
// as the installer itself may run.
asio::awaitable<void> wait_install_result(std::shared_ptr<AppUpdater> updater) {
  const auto deadline =
      utils::clock::steady_now() + utils::clock::scaled(install_helper::kInstallerWaitBound);
  while (!updater->get_exe_run_res() && utils::clock::steady_now() < deadline)
    co_await utils::clock::wait_for(kPollInterval);
}

// Steps after the installer's states were waited for: the holding state and
// the client's quit, or the installer's own result.
asio::awaitable<RunOutcome> after_install_states(std::shared_ptr<AppUpdater> self,
                                                 install_helper::InstallRes res) {
  if (!res.succ) co_return co_await AppUpdater::check_pre_install_result(self, std::move(res));
  const RunOutcome ready = co_await AppUpdater::change_stage(self, UpdateStage::PreInstallReady);
  if (!ready) co_return ready;

  const bool running = process_biz::get_main_app_pids();
  self->track_event("update_check_mainapp", {{"is_active", std::string(debug_bool(running))}});
  self->tracker().set_succ(kSuccClientRan, running);
  log::info(kPreInstallLog, "完成预安装，当前 app 运行中? {}", debug_bool(running));
  std::string text(kClientNotRunningText);
  if (running) {
    self->send_tracker("WAIT_APP_QUIT");
    self->track_event("wait_app_quit", {});
    text = kClientQuitText;
  }
  const bool gone = co_await wait_client_quit(self);
  self->track_event("update_checked_mainapp", {{"is_active", std::string(debug_bool(gone))}});
  if (!gone) co_return co_await AppUpdater::check_pre_install_result(self, std::move(res));
  // The installer finishes once the client has gone; its result decides.
  co_await wait_install_result(self);
  co_return co_await AppUpdater::check_pre_install_result(self, std::move(res), std::move(text));
}

}  // namespace

asio::awaitable<bool> wait_client_quit(std::shared_ptr<AppUpdater> updater) {
  for (;;) {
    const bool found =
        process_biz::get_process_ids_by_name(process_biz::kClientImageName).has_value();
    if (!found || updater->get_exe_run_res()) co_return !found;
    co_await utils::clock::wait_for(kPollInterval);
  }
}

void kill_setup_tmp_process(const fs::path& package) {
  const std::string name = package.filename().string();
  if (name.size() < kExeSuffix.size() || !name.ends_with(kExeSuffix)) {
    log::warn(kPreInstallLog, "需要传入安装包名称，curr: {}", utils::debug_path(package));
    return;
  }
  const fs::path tmp_setup =
      package.parent_path() / (name.substr(0, name.size() - kExeSuffix.size()) + ".tmp");
  log::debug(kPreInstallLog, "tmp_setup_path: {}", utils::debug_path(tmp_setup));
  const auto found = process_biz::get_process_ids_by_name(tmp_setup.filename().string());
  if (!found) {
    log::warn(kPreInstallLog, "kill_setup_tmp_process not exists!!!!");
    return;
  }
  const auto killed = process_biz::kill_process_if_found(*found);
  log::info(kPreInstallLog, "kill_temp_setup_res >>> {}",
            killed ? std::string("Ok(())") : "Err(" + utils::debug_str(killed.error()) + ")");
}

asio::awaitable<RunOutcome> AppUpdater::silent_install(std::shared_ptr<AppUpdater> self) {
  const auto progress = self->get_progress();
  const utils::version::InstallInfo installed = self->get_install_info();
  const auto mode = self->get_install_appmode();
  const auto info = self->get_update_info();
  // The gate before this phase lets only a verified download of a described
  // release with a decided install mode through.
  if (!progress || !mode || !info || info->files.empty())
    co_return co_await done(self, UpdaterErrorCode::PreInstallFail, std::string(kUnknownFailText));

  utils::console::print_line("[app_updater] do_pre_install！");
  install_helper::InstallRequest request{progress->down_path, installed.version,
                                         *mode == utils::version::InstallMode::HKCU,
                                         info->files.front().sha512};
  utils::mutex::MainAppMutexGuard guard = utils::mutex::create_mainapp_mutex(self);
  log::info(kPreInstallLog, "开始预安装, app_mutex={}", guard.creation_text());

  auto install = install_helper::run(std::move(request), self);
  install_helper::InstallRes res = co_await std::move(install);
  self->track_event("update_pre_installed", {{"install_res", std::string(debug_bool(res.succ))}});
  log::info(kPreInstallLog, "完成预安装");
  self->tracker_.set_succ(kSuccHolding, res.succ);

  auto rest = after_install_states(self, std::move(res));
  RunOutcome outcome = co_await std::move(rest);
  // The run lets go of the client's mutex only after its end was reported.
  auto release = guard.release();
  co_await std::move(release);
  co_return outcome;
}

asio::awaitable<RunOutcome> AppUpdater::check_pre_install_result(std::shared_ptr<AppUpdater> self,
                                                                 install_helper::InstallRes res,
                                                                 std::string success_text) {
  (void)res;  // the installer's real result is the one the updater holds
  const auto result = self->get_exe_run_res();
  if (!result)
    co_return co_await done(self, UpdaterErrorCode::PreInstallFail, std::string(kUnknownFailText));
  std::optional<std::string> failure;
  if (result->err_text && !result->err_text->empty())
    failure = *result->err_text;
  else if (!result->status_succ)
    failure = std::string(kInstallerFailText);
  if (failure) {
    log::warn(kPreInstallLog, "更新失败，错误内容！ {} 完整安装结果：{}", *failure,
              process_biz::debug(*result));
    if (const auto info = self->get_update_info())
      kill_setup_tmp_process(utils::path_biz::get_tmp_path(info->path));
    co_return co_await done(self, UpdaterErrorCode::PreInstallFail, std::move(*failure));
  }
  const RunOutcome complete = co_await change_stage(self, UpdateStage::Complete);
  if (!complete) co_return complete;
  co_return co_await done(self, UpdaterErrorCode::Success, std::move(success_text));
}

}  // namespace tessel_vuder::updater
