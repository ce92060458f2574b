#include "updater/install_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "updater/app_updater.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"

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

std::string debug(const InstallRes&) {
  return "InstallRes { }";
}

void wrap_run_install(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  install_job(std::move(request), std::move(updater));
}

void install_job(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  updater->set_exe_run_res(
      run_install(request.installer_path, request.per_user, request.old_version));
}

utils::process_biz::ExeRunRes run_install(const std::filesystem::path&, bool, const std::string&) {
  return {};
}

}  // namespace tessel_vuder::updater::install_helper
