#include "updater/app_updater.h"

#include <nlohmann/json.hpp>

#include "updater/updater_texts.h"
#include "utils/access.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/trelk/core.h"

namespace tessel_vuder::updater {
namespace {

namespace log = utils::log;
namespace version = utils::version;
using utils::kBrokenLockReason;
constexpr auto kTarget = log_targets::kAppUpdater;
constexpr std::uint8_t kTrackerCategory = 101;

// Tracker slots the updater fills.
constexpr std::uint8_t kSuccElevated = 3;
constexpr std::uint8_t kSuccAdmin = 4;
constexpr std::uint8_t kCustomStage = 1;
constexpr std::uint8_t kCustomMode = 2;
constexpr std::uint8_t kCustomTarget = 3;
constexpr std::uint8_t kCustomAction = 4;
constexpr std::uint8_t kCustomInstallModes = 6;
constexpr std::uint8_t kBlCmdArgs = 2;
constexpr std::uint8_t kBlStageTimes = 3;

std::uint64_t unix_ms(utils::clock::SystemTime t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

version::InstallInfo default_install_info() {
  return version::InstallInfo{};
}

}  // namespace

AppUpdater::AppUpdater(app::CmdArgs process_args, std::shared_ptr<utils::trelk::TrelkCore> trelk)
    : process_args_(std::move(process_args)),
      tracker_(utils::trelk::Tracker::create(kTrackerCategory, std::move(trelk))) {}

std::shared_ptr<AppUpdater> AppUpdater::create(app::CmdArgs process_args,
                                               std::shared_ptr<utils::trelk::TrelkCore> trelk) {
  log::debug(kTarget, "[appUpdater] new-instance!!");
  return std::shared_ptr<AppUpdater>(new AppUpdater(std::move(process_args), std::move(trelk)));
}

void AppUpdater::init_version_info() {
  log::debug(kTarget, "[appUpdater] 初始化版本信息~");
  version::InstallInfo info = version::fetch_app_info();
  *install_info_.lock_or_throw("install_info") = std::move(info);
}

version::InstallInfo AppUpdater::get_install_info() {
  auto stored = install_info_.copy();
  if (!stored) {
    log::warn(kTarget, "获取安装信息异常！！死锁了！");
    return default_install_info();
  }
  return stored->value_or(default_install_info());
}

void AppUpdater::set_exe_run_res(std::optional<utils::process_biz::ExeRunRes> res) {
  *exe_run_res_.lock_or_throw("exe_run_res") = std::move(res);
}

std::optional<utils::process_biz::ExeRunRes> AppUpdater::get_exe_run_res() {
  return *exe_run_res_.lock_or_throw("exe_run_res");
}

UpdateStage AppUpdater::get_stage() {
  auto stage = stage_.copy();
  if (!stage) {
    log::error(kTarget, "[appUpdater] get_stage lock() Dead!!! reason>? {}", kBrokenLockReason);
    return UpdateStage::Error;
  }
  return *stage;
}

bool AppUpdater::set_stage(UpdateStage stage) {
  UpdateStage previous;
  {
    auto current = stage_.lock();
    if (!current) {
      utils::console::print_line("[appUpdate] set_stage get lock() Dead!!");
      return false;
    }
    if (**current == stage) return true;
    previous = **current;
    **current = stage;
  }
  utils::console::print_line("[appUpdate] perf_and_mark_stage >>> enter>>>");
  const auto now = utils::clock::system_now();
  mark_stage_time(stage, now);
  const auto times = *stage_times_.lock_or_throw("stage_times");
  std::uint64_t used = 0;
  if (auto it = times.find(previous); it != times.end() && it->second <= now) {
    used = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count());
  }
  track_event(texts::kStageChangeEvent,
              {{std::string(texts::kNextStage), std::string(variant_name(stage))},
               {std::string(texts::kPrevStage), std::string(variant_name(previous))},
               {std::string(texts::kUsedTime), std::to_string(used)}});
  log::debug(kTarget, "[appUpdater] stage-change [{}] >> [{}] used: {}ms", variant_name(previous),
             variant_name(stage), used);
  return true;
}

void AppUpdater::mark_stage_time(UpdateStage stage, std::optional<utils::clock::SystemTime> at) {
  auto times = stage_times_.lock();
  if (!times) {
    utils::console::print_line(
        std::string("[appUpdater] mark_stage_time lock() Dead!!! reason>? ") + kBrokenLockReason);
    return;
  }
  (**times)[stage] = at.value_or(utils::clock::system_now());
}

std::map<UpdateStage, utils::clock::SystemTime> AppUpdater::get_stage_times() {
  return *stage_times_.lock_or_throw("stage_times");
}

void AppUpdater::set_cancel_flag(bool value) {
  *cancel_flag_.lock_or_throw("cancel_flag") = value;
}

bool AppUpdater::get_cancel_flag() {
  return *cancel_flag_.lock_or_throw("cancel_flag");
}

void AppUpdater::set_fail_exit_flag(bool value) {
  *fail_exit_flag_.lock_or_throw("fail_exit_flag") = value;
}

bool AppUpdater::get_fail_exit_flag() {
  auto flag = fail_exit_flag_.copy();
  if (!flag) {
    utils::console::print_line(
        std::string("[appUpdater] lock() Dead!!! key[fail_exit_flag] reason>? ") +
        kBrokenLockReason);
    return false;
  }
  return *flag;
}

void AppUpdater::set_update_info(std::optional<UpdateInfo> info) {
  *update_info_.lock_or_throw("update_info") = std::move(info);
}

std::optional<UpdateInfo> AppUpdater::get_update_info() {
  return *update_info_.lock_or_throw("update_info");
}

void AppUpdater::set_progress(std::optional<DownProgress> progress) {
  *progress_.lock_or_throw("progress") = std::move(progress);
}

std::optional<DownProgress> AppUpdater::get_progress() {
  return *progress_.lock_or_throw("progress");
}

void AppUpdater::set_update_action(app::UpdateActionType action) {
  log::debug(kTarget, "set_update_action ???? action: {}", app::variant_name(action));
  *update_action_.lock_or_throw("update_action") = action;
}

std::string AppUpdater::get_update_action() {
  return std::string(app::variant_name(*update_action_.lock_or_throw("update_action")));
}

void AppUpdater::set_ipc(std::shared_ptr<ipc::PipeServer> server) {
  *ipc_.lock_or_throw("ipc") = std::move(server);
}

std::shared_ptr<ipc::PipeServer> AppUpdater::get_ipc() {
  auto server = ipc_.copy();
  if (!server) {
    utils::console::print_line(std::string("[appUpdater] lock() Dead!!! key[ipc] reason>? ") +
                               kBrokenLockReason);
    return nullptr;
  }
  return *server;
}

std::optional<version::InstallMode> AppUpdater::get_install_appmode() {
  const version::InstallInfo info = get_install_info();
  if (!info.installed) return std::nullopt;
  if (utils::access::is_admin()) return version::InstallMode::HKLM;
  if (info.mode == version::InstallMode::HKCU) return version::InstallMode::HKCU;
  if (utils::access::can_elevate(false)) return version::InstallMode::HKLM;
  return std::nullopt;
}

bool AppUpdater::can_pre_install() {
  const version::InstallInfo info = get_install_info();
  if (!info.installed) return false;
  if (utils::access::is_admin()) return utils::access::check_elevation();
  if (info.mode == version::InstallMode::HKCU) return true;
  if (utils::access::can_elevate(false)) return utils::access::check_elevation();
  return false;
}

bool AppUpdater::resumed_after_download() {
  const auto action = *update_action_.lock_or_throw("update_action");
  return action == app::UpdateActionType::AppElevate &&
         process_args_.stage == event_name(UpdateStage::UpdateDownloaded);
}

bool AppUpdater::check_args_stage(UpdateStage stage) {
  const std::string& text = process_args_.stage;
  if (text.empty()) return true;
  const UpdateStage given = stage_from_event_name(text);
  if (given == UpdateStage::Init) return true;
  if (static_cast<int>(stage) > static_cast<int>(given)) return true;
  utils::console::print_line("args入参阶段为 " + std::string(variant_name(given)) +
                             ", 超过才能发送，当前" + std::string(variant_name(stage)) + " ");
  return false;
}

utils::sorn::EventParams AppUpdater::common_params() {
  utils::sorn::EventParams params = {
      {std::string(texts::kStage), std::string(variant_name(get_stage()))},
      {std::string(texts::kUpdateAction), get_update_action()},
      {std::string(texts::kCurrVersion), get_install_info().version},
  };
  if (auto info = get_update_info())
    params.emplace_back(std::string(texts::kTargetVersion), info->version);
  return params;
}

void AppUpdater::track_event(std::string_view name, const utils::sorn::EventParams& params) {
  utils::sorn::EventParams all = common_params();
  all.insert(all.end(), params.begin(), params.end());
  utils::sorn::event(name, all);
}

void AppUpdater::fill_tracker_common() {
  const version::InstallInfo info = get_install_info();
  tracker_.put_extra(std::string(texts::kRelExtra), info.version);
  tracker_.set_succ(kSuccElevated, utils::access::check_elevation());
  tracker_.set_succ(kSuccAdmin, utils::access::is_admin());
  tracker_.set_custom(kCustomStage, std::string(variant_name(get_stage())));
  tracker_.set_custom(kCustomMode, process_args_.mode);
  const auto update_info = get_update_info();
  tracker_.set_custom(kCustomTarget, update_info ? update_info->version : std::string());
  std::string c6;
  if (info.installed) {
    const auto appmode = get_install_appmode();
    c6 = std::string(version::install_mode_name(info.mode)) + ":" +
         std::string(appmode ? version::install_mode_name(*appmode) : texts::kNoInstallMode);
    utils::console::print_line("设置 c6, " + c6);
  }
  tracker_.set_custom(kCustomInstallModes, c6);
  tracker_.set_bl(kBlCmdArgs, app::cmd_args_json(process_args_).value_or(std::string()));
  nlohmann::json times = nlohmann::json::object();
  for (const auto& [stage, at] : get_stage_times())
    times[std::string(event_name(stage))] = std::to_string(unix_ms(at));
  tracker_.set_bl(kBlStageTimes, times.dump());
}

void AppUpdater::send_tracker(const std::string& msg) {
  fill_tracker_common();
  tracker_.set_msg(msg);
  tracker_.set_custom(kCustomAction, get_update_action());
  tracker_.send();
}

std::optional<AppUpdater::RunClaim> AppUpdater::try_claim_run() {
  bool expected = false;
  if (!run_claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::nullopt;
  return RunClaim(run_claimed_);
}

// Until the pipe server is built there is nothing to start.
void start_app_updater(const std::shared_ptr<AppUpdater>&) {}

}  // namespace tessel_vuder::updater
