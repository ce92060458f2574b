// The body of an update run: the update check, the download with the reuse of
// a package on disk, the checks of the downloaded package and the pre-install
// gate with its elevation request.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "updater/app_updater.h"
#include "updater/download_info.h"
#include "updater/ipc/event_sender.h"
#include "updater/ipc/ipc_message.h"
#include "updater/update_check.h"
#include "updater/version_rule.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/path_biz/package_files.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
constexpr auto kRunUpdateLog = log_targets::kAppUpdater;

constexpr std::uint8_t kMarkChecked = 2;
constexpr std::uint8_t kMarkDownloaded = 3;

enum class OnDisk { Reuse, Download, Blocked };

// A package on disk may be reused only when it is a regular file of this
// account with one link that group and others cannot write (checked on the
// descriptor that is then hashed) and whose digest is the published one.
// Any other file or link under its name is removed, so the download can put
// the package in its place and nothing unchecked is ever run from there. A
// folder under the package's name is never removed: the name is taken and
// the run cannot go on.
OnDisk package_on_disk(const fs::path& path, const std::string& sha512) {
  if (path.empty()) return OnDisk::Download;  // no private folder: the download says so
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int open_error = fd < 0 ? errno : 0;
  if (open_error == ENOENT) return OnDisk::Download;
  std::optional<std::string> reason;
  if (fd >= 0) {
    reason = utils::path_biz::unsafe_file_reason(fd);
    if (!reason && fd_sha512(fd) == sha512) {
      ::close(fd);
      return OnDisk::Reuse;
    }
    ::close(fd);
  }
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    log::warn(kRunUpdateLog, "本地安装包路径被文件夹占用: {}", utils::debug_path(path));
    return OnDisk::Blocked;
  }
  log::warn(kRunUpdateLog, "本地安装包无效，删除后重新下载: {}{}", utils::debug_path(path),
            reason ? " (" + *reason + ")" : std::string());
  fs::remove(path, ec);
  if (ec) log::warn(kRunUpdateLog, "删除本地安装包失败: {}", ec.message());
  return OnDisk::Download;
}

std::string restart_command_line(UpdateStage stage) {
  return "--mode normal --action update --uact app-elevate -s " + std::string(event_name(stage));
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> fetch_update_info(
    std::shared_ptr<AppUpdater> updater) {
  const utils::version::InstallInfo installed = updater->get_install_info();
  const auto body = co_await request_release_description(installed.version, installed.app_ch);
  if (!body) co_return std::unexpected(check_transport_fail_text(installed.version, body.error()));
  auto info = parse_update_info(*body);
  if (!info) co_return std::unexpected(check_read_fail_text(info.error()));
  // Every event that carries the description must fit the pipe: one that
  // does not would be lost, and the client would never hear of the run.
  if (const std::size_t size = ipc::release_message_size(*info); size > ipc::kMaxPipeMessage)
    co_return std::unexpected(check_read_fail_text(
        fmt::format("too large: a pipe message carrying it would be {} bytes, over {}", size,
                    ipc::kMaxPipeMessage)));
  log::info(kRunUpdateLog, "当前版本：{}, 获取到新版本：{}", installed.version, info->version);
  updater->set_update_info(std::move(*info));
  co_return std::string("get-update-success");
}

bool has_new_version(AppUpdater& updater) {
  const auto info = updater.get_update_info();
  if (!info) {
    utils::console::print_line("没获取到有效更新信息 update_info !");
    return false;
  }
  if (info->version.empty()) {
    utils::console::print_line("更新信息中缺失版本号信息!");
    return false;
  }
  const bool newer = is_newer_version(info->version, updater.get_install_info().version);
  if (!newer) log::warn(kRunUpdateLog, "[appUpdater]当前已经是最新版本，不需要更新");
  return newer;
}

asio::awaitable<RunOutcome> AppUpdater::check_for_update(std::shared_ptr<AppUpdater> self) {
  const auto fetched = co_await fetch_update_info(self);
  const bool newer = has_new_version(*self);
  self->tracker_.mark(kMarkChecked, false, 0);
  if (newer && fetched) co_return std::string("check_for_update-success");
  const std::string extra = fetched ? std::string("无可用的更新版本") : fetched.error();
  log::debug(kRunUpdateLog, "check_for_update -> UpdateNotAvailable 无可用的更新版本");
  const RunOutcome changed = co_await change_stage(self, UpdateStage::UpdateNotAvailable);
  if (!changed) co_return changed;
  co_return co_await done(self, UpdaterErrorCode::CheckFail, extra);
}

asio::awaitable<RunOutcome> AppUpdater::download(std::shared_ptr<AppUpdater> self) {
  utils::console::print_line("开始下载更新包----");
  const auto info = self->get_update_info();
  if (!info)
    co_return co_await done(self, UpdaterErrorCode::Abort, "执行 download 前未校验 update_info");
  if (info->files.empty())
    co_return co_await done(self, UpdaterErrorCode::Abort, "没有可下载文件!放弃升级！");
  const UpdateFileInfo& file = info->files.front();

  const auto cleared = utils::path_biz::remove_files_with_suffix(info->path);
  self->track_event("clear_old_pkg", {{"read_dir_succ", cleared.listing_ok ? "true" : "false"},
                                      {"succ_count", std::to_string(cleared.removed.size())},
                                      {"fail_count", std::to_string(cleared.failed.size())}});
  const fs::path package = utils::path_biz::get_tmp_path(info->path);

  const OnDisk on_disk = package_on_disk(package, file.sha512);
  if (on_disk == OnDisk::Blocked) {
    const std::string not_started =
        "下载未正常开始,放弃更新; 原因: a folder holds the package's name " +
        utils::debug_path(package);
    log::warn(kRunUpdateLog, "{}", not_started);
    const RunOutcome changed = co_await change_stage(self, UpdateStage::UpdateNotAvailable);
    if (!changed) co_return changed;
    co_return co_await done(self, UpdaterErrorCode::CheckFail, not_started);
  }
  if (on_disk == OnDisk::Reuse) {
    RunOutcome changed = co_await change_stage(self, UpdateStage::UpdateAvailable);
    if (!changed) co_return changed;
    self->set_progress(progress_from_local(package, file.size));
    changed = co_await change_stage(self, UpdateStage::UpdateDownloaded);
    if (!changed) co_return changed;
    co_return std::string("skip-download-from-local-package");
  }

  utils::console::print_line("准备下载 url " + file.url + ", 文件名 " + info->path);
  // The handler is named before the await: g++ 12 destroys a lambda temporary
  // with a non-trivial capture inside a co_await expression twice, which here
  // released `self` once too often.
  OnProgress on_progress = [self](DownProgress p) { return update_progress(self, std::move(p)); };
  auto download = download_file_info(file, info->path, std::move(on_progress));
  auto downloaded = co_await std::move(download);
  if (!downloaded) {
    const std::string text = downloaded.error().message;
    self->track_event("update_down_erred", {{"err_msg", text}});
    log::warn(kRunUpdateLog, "download_file fail!! err: {}", text);
    // Once "update-available" has gone out, the download was under way.
    const UpdateStage stage = self->get_stage();
    if (stage == UpdateStage::DownloadProgress || stage == UpdateStage::UpdateAvailable)
      co_return co_await done(self, UpdaterErrorCode::DownloadFail, text);
    const std::string not_started = "下载未正常开始,放弃更新; 原因: " + text;
    log::warn(kRunUpdateLog, "{}", not_started);
    const RunOutcome changed = co_await change_stage(self, UpdateStage::UpdateNotAvailable);
    if (!changed) co_return changed;
    co_return co_await done(self, UpdaterErrorCode::CheckFail, not_started);
  }
  self->set_progress(*downloaded);
  const RunOutcome changed = co_await change_stage(self, UpdateStage::UpdateDownloaded);
  if (!changed) co_return changed;
  co_return std::string("down-success");
}

asio::awaitable<void> AppUpdater::ask_for_elevate(std::shared_ptr<AppUpdater> self) {
  // The restart that the client starts on this request must not be handed to
  // this process, which ends right after.
  self->notify_end();
  const std::string args = restart_command_line(self->get_stage());
  co_await ipc::send_event(self, std::string(event_name(UpdateStage::AskForElevate)),
                           ipc::restart_args_payload(args));
}

asio::awaitable<RunOutcome> AppUpdater::run_update(std::shared_ptr<AppUpdater> self,
                                                   app::UpdateActionType action, bool is_elevated) {
  RunOutcome step = co_await change_stage(self, UpdateStage::CheckingForUpdate);
  if (!step) co_return step;
  step = co_await check_for_update(self);
  if (!step) co_return step;
  self->track_event("update_checked", {});
  step = co_await download(self);
  if (!step) co_return step;

  self->track_event("update_downed", {});
  self->tracker_.mark(kMarkDownloaded, true, kMarkChecked);
  const auto progress = self->get_progress();
  if (!progress) {
    utils::console::print_line("下载信息不完整，取消预安装！！");
    co_return co_await done(self, UpdaterErrorCode::DownloadFail);
  }
  if (!progress->is_done) {
    const std::string extra = "下载信息不完整, 实际：" + std::to_string(progress->transferred) +
                              "/" + std::to_string(progress->total) + " (" +
                              fmt::format("{:.1f}", progress->percent) + "%)";
    co_return co_await done(self, UpdaterErrorCode::DownloadFail, extra);
  }
  if (!progress->is_valided)
    co_return co_await done(self, UpdaterErrorCode::CheckSignFail,
                            "err_sign_res=[" + progress->err_sign_res + "]");
  self->track_event("down_done_and_sign_ok", {});

  if (!self->can_pre_install()) {
    co_await ask_for_elevate(self);
    co_return co_await done(self, UpdaterErrorCode::Abort,
                            "下载安装包done，不符合预安装条件，当前 action " +
                                std::string(app::variant_name(action)) + " 已提权? " +
                                (is_elevated ? "true" : "false"));
  }
  step = co_await change_stage(self, UpdateStage::PreInstall);
  if (!step) co_return step;
  co_return co_await do_pre_install(self);
}

}  // namespace tessel_vuder::updater
