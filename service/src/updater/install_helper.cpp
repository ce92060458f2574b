#include "updater/install_helper.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/runtime.h"
#include "updater/app_updater.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/sorn.h"

namespace tessel_vuder::updater::install_helper {
namespace {
constexpr auto kTarget = log_targets::kInstallHelper;
}

std::pair<std::string, bool> restart_flag_file(bool create) {
  const std::string path = utils::path_biz::get_log_path(kRestartFlagFileName).string();
  if (create) {
    // Created anew only: an existing file or link is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return {path, false};
    const bool done = fd >= 0;
    if (done) {
      ::close(fd);
    } else {
      utils::console::print_line(
          "create_new_file expect Error!!! " +
          utils::os_error_text(std::error_code(errno, std::generic_category())) +
          " path: " + utils::debug_str(path));
    }
    utils::log::debug(kTarget, "创建 restart_flag_file 成功? {}", utils::debug_bool(done));
    return {path, done};
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {path, false};
  const bool done = ::unlink(path.c_str()) == 0;
  utils::log::debug(kTarget, "删除 restart_flag_file 成功? {}", utils::debug_bool(done));
  return {path, done};
}

}  // namespace tessel_vuder::updater::install_helper

namespace tessel_vuder::updater::install_helper {

std::string debug(const InstallRes& res) {
  std::string stages;
  for (const auto& [name, seen_at] : res.stage_used_time) {
    if (!stages.empty()) stages += ", ";
    stages += fmt::format("{}: ({}, {})", utils::debug_str(name), utils::debug_bool(seen_at.first),
                          seen_at.second);
  }
  return fmt::format(
      "InstallRes {{ succ: {}, recall: {}, err_text: {}, stage_used_time: {{{}}}, run_install_res: "
      "{} }}",
      utils::debug_bool(res.succ), utils::debug_bool(res.recall),
      utils::debug_optional(res.err_text), stages, utils::process_biz::debug(res.run_install_res));
}

void wrap_run_install(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  utils::console::print_line("[InstallHelper] wrap_run_install, 准备异步执行安装~");
  utils::sorn::event("start_run_install", {{"install_mode", request.per_user ? "HKCU" : "HKLM"},
                                           {"old_version", request.old_version}});
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) return;
  runtime->spawn_blocking([request = std::move(request), updater = std::move(updater)]() mutable {
    install_job(std::move(request), std::move(updater));
  });
}

void install_job(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  const auto started = utils::clock::steady_now();
  utils::process_biz::ExeRunRes res =
      run_install(request.installer_path, request.per_user, request.old_version);
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - started);
  utils::log::info(kTarget, "子线程安装执行结束，耗时 {}ms,  执行结果 {}", used.count(),
                   utils::process_biz::debug(res));
  if (updater) updater->set_exe_run_res(std::move(res));
}

utils::process_biz::ExeRunRes run_install(const std::filesystem::path& installer_path,
                                          bool per_user, const std::string& old_version) {
  const std::filesystem::path log_path = utils::path_biz::get_log_path(
      "tessel_installer-" + utils::log::format_file_time(true) + ".log");
  const auto [flag_path, created] = restart_flag_file(true);
  utils::process_biz::Command command{installer_path, {}};
  utils::log::info(kTarget, "[run_install] 开始执行安装 >> log_path {} 新创建重启标识文件? {}",
                   log_path.string(), utils::debug_bool(created));
  if (!per_user) command.args.emplace_back("/ALLUSERS");
  for (std::string arg : {"/after-uac-check=1", "/SUPPRESSMSGBOXES", "/VERYSILENT", "/NORESTART"}) {
    command.args.push_back(std::move(arg));
  }
  command.args.push_back("/LOG=" + log_path.string());
  command.args.push_back("/temp-version=" + old_version);
  command.args.push_back("/preinstall=" + flag_path);
  command.args.push_back("/zarn=" + utils::sorn::get_mirod());
  utils::log::info(kTarget, "[run_install] args {}", utils::process_biz::debug(command));
  return utils::process_biz::wrap_exe_run(
      command, true, utils::process_biz::WaitBound{kInstallerWaitBound, "installer"});
}

}  // namespace tessel_vuder::updater::install_helper
