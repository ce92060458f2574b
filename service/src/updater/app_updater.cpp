/*
 * Takes an update run through its stages, one run at a time, and reports its course to the client,
 * the log and the trackers. run claims the updater, resets what the previous run left, moves to
 * Init through change_stage and hands over to run_update; done closes a run and records whether it
 * failed, and done_concurrent answers a run that came while another was under way. The stage,
 * flags and infos sit behind separate locks and getters return copies, so two reads in a row may
 * show different moments. start_app_updater connects the updater to a pipe server whose messages
 * are handled with it.
 */
#include "updater/app_updater.h"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "updater/ipc/client_commands.h"
#include "updater/ipc/event_sender.h"
#include "updater/ipc/pipe_server.h"
#include "updater/updater_texts.h"
#include "utils/access.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/thread_id.h"
#include "utils/trelk/core.h"

namespace tessel_vuder::updater {
namespace {

namespace log = utils::log;
namespace version = utils::version;
using utils::kBrokenLockReason;
constexpr auto kAppUpdaterLog = log_targets::kAppUpdater;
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
constexpr std::uint8_t kSuccRun = 0;
constexpr std::uint8_t kMarkEnd = 1;

constexpr std::string_view kNoExtra = "NO_EXTRA";
constexpr std::string_view kConcurrencyEvent = "update_run_concucy";
constexpr std::string_view kRealUact = "real_uact";
constexpr std::string_view kErrorEvent = "error";
constexpr std::string_view kDamageEvent = "updater-damage";
constexpr std::string_view kConcurrencyInfoEvent = "concurrency-update-info";

// "Some(HKLM)" or "None".
std::string debug_install_mode(const std::optional<version::InstallMode>& mode) {
  return mode ? "Some(" + std::string(version::install_mode_name(*mode)) + ")" : "None";
}

// The exit report of a run that ends with `code`, sent with the blocking send.
asio::awaitable<void> send_exit_report(AppUpdater& updater, UpdaterErrorCode code,
                                       const std::optional<std::string>& extra) {
  utils::sorn::EventParams params = updater.common_params();
  params.emplace_back("exit_status", std::string(variant_name(code)));
  params.emplace_back("exit_reason", extra.value_or(std::string()));
  // Only whether the lookup gave a value counts here; the ids themselves are not looked at.
  const bool app_active =
      utils::process_biz::get_process_ids_by_name(utils::process_biz::kClientImageName).has_value();
  params.emplace_back("app_active", std::string(utils::debug_bool(app_active)));
  co_await utils::sorn::block_event(
      std::string(code == UpdaterErrorCode::Success ? "update_exit_success" : "update_exit_fail"),
      std::move(params));
}

// Logs and prints the end of a run.
void report_end(UpdaterErrorCode code, const std::optional<std::string>& extra) {
  const std::string_view message = error_code_text(code);
  log::info(kAppUpdaterLog, "[appUpdater] 结束流程! status: {} text: {}, extra: {}",
            variant_name(code), message, extra ? std::string_view(*extra) : kNoExtra);
  utils::console::print_line("[updater] done! code: " + std::string(variant_name(code)) +
                             ", text: [" + std::string(message) + "]");
}

// Guards g_pre_install. do_pre_install copies the function under this lock and calls the copy
// after letting go, so the lock is not held across a suspension.
std::mutex g_pre_install_mutex;
PreInstall g_pre_install;

// Whole milliseconds since the clock's epoch, with the fraction cut off: 1.9999 s gives 1999.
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

// The updater lives in a shared_ptr because the coroutines below take it as `self`, which keeps it
// alive while they are suspended.
std::shared_ptr<AppUpdater> AppUpdater::create(app::CmdArgs process_args,
                                               std::shared_ptr<utils::trelk::TrelkCore> trelk) {
  log::debug(kAppUpdaterLog, "[appUpdater] new-instance!!");
  return std::shared_ptr<AppUpdater>(new AppUpdater(std::move(process_args), std::move(trelk)));
}

void AppUpdater::init_version_info() {
  log::debug(kAppUpdaterLog, "[appUpdater] 初始化版本信息~");
  // Fetched before the lock is taken, so readers are not held up meanwhile, and a fetch that
  // throws leaves the stored info as it was.
  version::InstallInfo info = version::fetch_app_info();
  *install_info_.lock_or_throw("install_info") = std::move(info);
}

// Two cases end in a default InstallInfo: the lock cannot be read, or init_version_info has not
// stored anything yet. Callers therefore test `installed` rather than expect an error.
version::InstallInfo AppUpdater::get_install_info() {
  auto stored = install_info_.copy();
  if (!stored) {
    log::warn(kAppUpdaterLog, "获取安装信息异常！！死锁了！");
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

// An unreadable lock counts as stage Error. As that is neither Init nor Complete, run then refuses
// to start unless the fail flag is set.
UpdateStage AppUpdater::get_stage() {
  auto stage = stage_.copy();
  if (!stage) {
    log::error(kAppUpdaterLog, "[appUpdater] get_stage lock() Dead!!! reason>? {}",
               kBrokenLockReason);
    return UpdateStage::Error;
  }
  return *stage;
}

// Moves to `stage`, marks its time and sends the stage-change event. False means only that the
// stage could not be locked; asking for the stage already held is a success that sends no event
// and leaves the time mark alone.
bool AppUpdater::set_stage(UpdateStage stage) {
  UpdateStage previous;
  {
    // Comparing and writing under one lock lets only one of two callers heading for the same stage
    // report the change. The lock must be gone before track_event below, which reads the stage
    // again through common_params.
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
  // Time spent in the previous stage, taken from its mark: marked at 10.0 s and left at 12.5 s
  // gives 2500. It stays 0 when that stage was never marked, or when its mark lies after `now`
  // because the system clock was set back; a negative span would turn into a huge unsigned number.
  std::uint64_t used = 0;
  if (auto it = times.find(previous); it != times.end() && it->second <= now) {
    used = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count());
  }
  track_event(texts::kStageChangeEvent,
              {{std::string(texts::kNextStage), std::string(variant_name(stage))},
               {std::string(texts::kPrevStage), std::string(variant_name(previous))},
               {std::string(texts::kUsedTime), std::to_string(used)}});
  log::debug(kAppUpdaterLog, "[appUpdater] stage-change [{}] >> [{}] used: {}ms",
             variant_name(previous), variant_name(stage), used);
  return true;
}

// Without `at` the current time is used. Entering a stage again overwrites its mark, so the map
// holds the latest entry into each stage, not the first.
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

// change_stage raises this flag on a move to UpdateCancelled and lowers it at the next move to
// another stage, where the run is ended.
void AppUpdater::set_cancel_flag(bool value) {
  *cancel_flag_.lock_or_throw("cancel_flag") = value;
}

bool AppUpdater::get_cancel_flag() {
  return *cancel_flag_.lock_or_throw("cancel_flag");
}

void AppUpdater::set_fail_exit_flag(bool value) {
  *fail_exit_flag_.lock_or_throw("fail_exit_flag") = value;
}

// Falls back to false, meaning no failed end, when the lock cannot be read; run then goes by the
// stage alone.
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
  log::debug(kAppUpdaterLog, "set_update_action ???? action: {}", app::variant_name(action));
  *update_action_.lock_or_throw("update_action") = action;
}

std::string AppUpdater::get_update_action() {
  return std::string(app::variant_name(*update_action_.lock_or_throw("update_action")));
}

void AppUpdater::set_ipc(std::shared_ptr<ipc::PipeServer> server) {
  *ipc_.lock_or_throw("ipc") = std::move(server);
}

// Null stands both for no server set yet and for a lock that cannot be read.
std::shared_ptr<ipc::PipeServer> AppUpdater::get_ipc() {
  auto server = ipc_.copy();
  if (!server) {
    utils::console::print_line(std::string("[appUpdater] lock() Dead!!! key[ipc] reason>? ") +
                               kBrokenLockReason);
    return nullptr;
  }
  return *server;
}

// The mode an update would install in, or none when it may not install. The order of the checks
// matters: an admin gets HKLM even over an HKCU install, a non-admin keeps HKCU, and for the rest
// HKLM needs a user who can elevate. A non-admin with an HKLM install who cannot elevate gets
// none, and run then ends with ReadRegFail.
std::optional<version::InstallMode> AppUpdater::get_install_appmode() {
  const version::InstallInfo info = get_install_info();
  if (!info.installed) return std::nullopt;
  if (utils::access::is_admin()) return version::InstallMode::HKLM;
  if (info.mode == version::InstallMode::HKCU) return version::InstallMode::HKCU;
  if (utils::access::can_elevate(false)) return version::InstallMode::HKLM;
  return std::nullopt;
}

// Follows the same order as get_install_appmode, but asks whether the process can install as it
// stands. An admin whose process is not elevated gets false although the mode is HKLM, while a
// non-admin with an HKCU install gets true without elevation.
bool AppUpdater::can_pre_install() {
  const version::InstallInfo info = get_install_info();
  if (!info.installed) return false;
  if (utils::access::is_admin()) return utils::access::check_elevation();
  if (info.mode == version::InstallMode::HKCU) return true;
  if (utils::access::can_elevate(false)) return utils::access::check_elevation();
  return false;
}

// Joins two sources: the action is that of the current run, set by run, while the stage text comes
// from the arguments the process started with. The answer is meaningful only after run has set the
// action.
bool AppUpdater::resumed_after_download() {
  const auto action = *update_action_.lock_or_throw("update_action");
  return action == app::UpdateActionType::AppElevate &&
         process_args_.stage == event_name(UpdateStage::UpdateDownloaded);
}

// Lets through only stages later than the one named in the process arguments, so a process that
// takes over midway does not repeat earlier ones. Given UpdateDownloaded, that stage itself is
// held back and those after it pass. No stage, or one read as Init, lets everything through. The
// comparison rests on the order of the enumerators in UpdateStage.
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
  // The target version is left out entirely, not sent empty, while no update info is known.
  if (auto info = get_update_info())
    params.emplace_back(std::string(texts::kTargetVersion), info->version);
  return params;
}

void AppUpdater::track_event(std::string_view name, const utils::sorn::EventParams& params) {
  // The caller's parameters follow the common ones with no check for repeated names, so a name
  // used in common_params would appear twice.
  utils::sorn::EventParams all = common_params();
  all.insert(all.end(), params.begin(), params.end());
  utils::sorn::event(name, all);
}

void AppUpdater::fill_tracker_common() {
  fill_tracker_common(tracker_);
}

// Takes the tracker as a parameter so that done_concurrent can fill its copy. The action slot is
// left to the callers, because a refused run reports its own action and not that of the active
// run.
void AppUpdater::fill_tracker_common(utils::trelk::Tracker& tracker) {
  const version::InstallInfo info = get_install_info();
  tracker.put_extra(std::string(texts::kRelExtra), info.version);
  tracker.set_succ(kSuccElevated, utils::access::check_elevation());
  tracker.set_succ(kSuccAdmin, utils::access::is_admin());
  tracker.set_custom(kCustomStage, std::string(variant_name(get_stage())));
  tracker.set_custom(kCustomMode, process_args_.mode);
  const auto update_info = get_update_info();
  tracker.set_custom(kCustomTarget, update_info ? update_info->version : std::string());
  // Recorded mode and usable mode, joined by a colon: an HKCU install seen by an admin gives
  // "HKCU:HKLM". It stays empty when nothing is installed, and is set even then so that no older
  // value remains in the slot.
  std::string c6;
  if (info.installed) {
    const auto appmode = get_install_appmode();
    c6 = std::string(version::install_mode_name(info.mode)) + ":" +
         std::string(appmode ? version::install_mode_name(*appmode) : texts::kNoInstallMode);
    utils::console::print_line("设置 c6, " + c6);
  }
  tracker.set_custom(kCustomInstallModes, c6);
  tracker.set_bl(kBlCmdArgs, app::cmd_args_json(process_args_).value_or(std::string()));
  // Keyed by the stage's event name, with the time as a string of milliseconds: a mark 1.5 s after
  // the epoch becomes "1500".
  nlohmann::json times = nlohmann::json::object();
  for (const auto& [stage, at] : get_stage_times())
    times[std::string(event_name(stage))] = std::to_string(unix_ms(at));
  tracker.set_bl(kBlStageTimes, times.dump());
}

// Sends the shared tracker in the middle of a run. Unlike done it sets neither the success slot
// nor the end mark, so the run still counts as open.
void AppUpdater::send_tracker(const std::string& msg) {
  fill_tracker_common();
  tracker_.set_msg(msg);
  tracker_.set_custom(kCustomAction, get_update_action());
  tracker_.send();
}

// The exchange from false to true succeeds for just one of several simultaneous callers; the
// others get nothing and must not touch the run's state.
std::optional<AppUpdater::RunClaim> AppUpdater::try_claim_run() {
  bool expected = false;
  if (!run_claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::nullopt;
  return RunClaim(run_claimed_);
}

void AppUpdater::set_end_notice(std::function<void()> notice) {
  *end_notice_.lock_or_throw("end_notice") = std::move(notice);
}

void AppUpdater::notify_end() {
  // Copied under the lock and called after its release, so the notice may itself call
  // set_end_notice. It is not cleared, so it is called again at the next end.
  std::function<void()> notice;
  if (auto held = end_notice_.lock()) notice = **held;
  if (notice) notice();
}

asio::awaitable<RunOutcome> AppUpdater::run(app::CmdArgs args, std::shared_ptr<AppUpdater> self,
                                            bool is_elevated) {
  const app::UpdateActionType action = app::update_action_from(args.uact);
  const std::string name(app::variant_name(action));
  log::info(kAppUpdaterLog, "[appUpdater] ready-to-run-uact[{}]", name);

  // The claim is taken before the first suspension and held until this task
  // ends, however it ends.
  std::optional<RunClaim> claim = self->try_claim_run();
  const UpdateStage current = self->get_stage();
  // Holding the claim is not enough: a stage left midway also refuses the run, unless the last end
  // was a failure. With the stage at DownloadProgress and the fail flag down the call is turned
  // away; after a DownloadFail has raised the flag it may start.
  const bool other_run = current != UpdateStage::Init && current != UpdateStage::Complete &&
                         !self->get_fail_exit_flag();
  if (!claim || other_run) co_return co_await done_concurrent(self, action);

  // Read before the resets below wipe them. As globals they let this run's events tell how the
  // previous run ended.
  const bool last_fail = self->get_fail_exit_flag();
  const UpdateStage last_stage = self->get_stage();
  utils::sorn::extend_globals({{"last_update_fail", std::string(utils::debug_bool(last_fail))},
                               {"last_update_stage", std::string(variant_name(last_stage))}});
  self->init_version_info();
  self->set_update_info(std::nullopt);
  self->set_progress(std::nullopt);
  // An end mark left from the previous run would keep done from marking the end of this one.
  self->tracker_.reset_marks();
  self->set_update_action(action);
  self->set_fail_exit_flag(false);
  self->track_event("update_reset_before_run", {});

  // A cancel flag still up from an earlier run takes effect here: change_stage then closes this
  // run with Abort, and that outcome is passed on.
  const RunOutcome init = co_await change_stage(self, UpdateStage::Init);
  if (!init) {
    utils::console::print_line("切换到 stage [Init] 失败！reason: " + debug_form(init.error()));
    co_return init;
  }
  utils::console::print_line(*init);
  self->set_exe_run_res(std::nullopt);
  // Marked by hand because set_stage returns early when the stage is Init already, as on a first
  // run, and would leave the mark missing or old.
  self->mark_stage_time(UpdateStage::Init, utils::clock::system_now());
  log::info(kAppUpdaterLog,
            "[appUpdater] run action[{}] last_stage: {}, is_elevated? {}, threadid: {}", name,
            variant_name(self->get_stage()), utils::debug_bool(is_elevated),
            utils::thread_id_text());

  const version::InstallInfo info = self->get_install_info();
  const std::optional<version::InstallMode> appmode = self->get_install_appmode();
  self->track_event(
      "update_run_start",
      {{std::string(kRealUact), name},
       {"cur_appmode", std::string(version::install_mode_name(info.mode))},
       {"cur_ver", info.version},
       {"cur_appch", info.app_ch},
       {"install_appmode", appmode ? std::string(version::install_mode_name(*appmode)) : "none"}});
  // Without a usable mode the client is first moved to UpdateNotAvailable. The outcome of that
  // move is dropped, since the one from done below is the run's result.
  if (!appmode) {
    const std::string reason =
        info.installed ? "当前安装模式 " + std::string(version::install_mode_name(info.mode)) +
                             " 版本信息~ " + version::debug(info)
                       : std::string("当前版本号为空，不升级");
    const std::string text = "不符合升级条件！原因: " + reason;
    log::warn(kAppUpdaterLog, "{}", text);
    (void)co_await change_stage(self, UpdateStage::UpdateNotAvailable);
    co_return co_await done(self, UpdaterErrorCode::ReadRegFail, text);
  }
  if (action == app::UpdateActionType::AppElevate) {
    // An AppElevate run expects a process that is already elevated. If it is not, the run ends
    // with Abort, for which done sends the client no error event.
    if (!utils::access::check_elevation())
      co_return co_await done(self, UpdaterErrorCode::Abort, "用户提权失败,取消安装");
  } else {
    utils::console::print_line("前置校验通过,准备执行安装,当前 action" + name + ", install_mode" +
                               debug_install_mode(appmode) + " 版本信息 " + version::debug(info));
  }

  // A run body that ends by an exception leaves the updater as a failed end
  // does, so the next run may start; the exception then goes on to the
  // caller.
  std::exception_ptr abnormal;
  RunOutcome outcome;
  try {
    outcome = co_await run_update(self, action, is_elevated);
  } catch (...) {
    abnormal = std::current_exception();
  }
  if (abnormal) {
    // The stage stays where the run broke off, so without this flag the stage check above would
    // refuse every later run.
    self->set_fail_exit_flag(true);
    log::error(kAppUpdaterLog, "[appUpdater] run{} ended abnormally at stage {}", name,
               variant_name(self->get_stage()));
    std::rethrow_exception(abnormal);
  }
  if (outcome)
    utils::console::print_line("[appUpdater] run" + name + " done! success " + *outcome);
  else
    utils::console::print_line("[appUpdater] run" + name + " done! failed " +
                               debug_form(outcome.error()));
  co_return outcome;
}

asio::awaitable<RunOutcome> AppUpdater::done_concurrent(std::shared_ptr<AppUpdater> self,
                                                        app::UpdateActionType action) {
  // This end belongs to a call that was turned away, so it leaves the stage, the flags, the stored
  // action and the end notice of the active run alone.
  const std::string name(app::variant_name(action));
  self->track_event(kConcurrencyEvent, {{std::string(kRealUact), name}});
  const UpdaterErrorCode code = UpdaterErrorCode::Concurrency;
  const std::string extra = "当前任务状态[" + std::string(variant_name(self->get_stage())) + "]";
  report_end(code, extra);
  // The shared tracker is the active run's: this end reports from a copy.
  utils::trelk::Tracker record(self->tracker_);
  record.set_custom(kCustomAction, name);
  self->fill_tracker_common(record);
  record.set_msg("Concurrency");
  record.set_succ(kSuccRun, false);
  // The copy brings along the marks of the shared tracker, so an end mark may be there already and
  // is then kept.
  if (!record.get_mark(kMarkEnd)) record.mark(kMarkEnd, false, 0);
  record.send();
  co_await send_exit_report(*self, code, extra);
  UpdaterError error = UpdaterError::create(code, extra);
  // The refused caller still gets the update info and, with the stage event below, the current
  // stage, so its client can pick up the state of the active run.
  co_await ipc::send_event(self, std::string(kConcurrencyInfoEvent),
                           ipc::release_payload(self->get_update_info()));
  co_await send_stage_event(self);
  co_return std::unexpected(std::move(error));
}

// A cancel works in two steps. Moving to UpdateCancelled raises the flag and changes the stage;
// the next move to any other stage lowers it and closes the run through done instead of moving.
// Callers must look at the outcome, because after an error the run is already closed.
asio::awaitable<RunOutcome> AppUpdater::change_stage(std::shared_ptr<AppUpdater> self,
                                                     UpdateStage stage) {
  if (stage == UpdateStage::UpdateCancelled) {
    self->set_cancel_flag(true);
  } else if (self->get_cancel_flag()) {
    // Lowered before done, so that the cancel ends this run only and not the next one as well.
    self->set_cancel_flag(false);
    co_return co_await done(self, UpdaterErrorCode::Abort);
  }
  (void)self->set_stage(stage);
  // Sent even when set_stage found the stage unchanged: repeated moves to DownloadProgress still
  // send an event each time.
  co_await send_stage_event(self, stage);
  co_return "change-stage >>  " + std::string(variant_name(self->get_stage()));
}

asio::awaitable<void> AppUpdater::update_progress(std::shared_ptr<AppUpdater> self,
                                                  DownProgress progress) {
  log::debug(kAppUpdaterLog, "下载进度: progress >> {}%", float_text(progress.percent));
  // Stored before the stage change, so that whatever reads the progress during the change finds
  // the new figures.
  self->set_progress(progress);
  // The first progress that arrives while still checking moves to UpdateAvailable; later ones,
  // with the stage past checking, move to DownloadProgress.
  const UpdateStage target = self->get_stage() == UpdateStage::CheckingForUpdate
                                 ? UpdateStage::UpdateAvailable
                                 : UpdateStage::DownloadProgress;
  const RunOutcome changed = co_await change_stage(self, target);
  if (!changed)
    utils::console::print_line("[app_updater] 下载进度更新失败！" + debug_form(changed.error()));
}

asio::awaitable<RunOutcome> AppUpdater::done(std::shared_ptr<AppUpdater> self,
                                             UpdaterErrorCode code,
                                             std::optional<std::string> extra) {
  // done is not told the action of the refused call, so a concurrent end that comes this way is
  // reported as Service.
  if (code == UpdaterErrorCode::Concurrency)
    co_return co_await done_concurrent(self, app::UpdateActionType::Service);
  // Called before the first suspension, so the holder of the notice learns of the end without
  // waiting for the reports.
  self->notify_end();
  report_end(code, extra);
  const bool success = code == UpdaterErrorCode::Success;
  self->fill_tracker_common();
  self->tracker_.set_custom(kCustomAction, self->get_update_action());
  self->tracker_.set_msg(success ? "Success" : "Fail");
  self->tracker_.set_succ(kSuccRun, success);
  // An end already marked keeps its mark; otherwise it is set now, before the tracker is sent.
  if (!self->tracker_.get_mark(kMarkEnd)) self->tracker_.mark(kMarkEnd, false, 0);
  self->tracker_.send();
  co_await send_exit_report(*self, code, extra);
  // A failure raises the flag, which lets run start again from whatever stage this run stopped at.
  // A success lowers it, and the next run then needs the stage at Init or Complete.
  self->set_fail_exit_flag(!success);
  if (success) co_return std::string(error_code_text(code));

  UpdaterError error = UpdaterError::create(code, extra.value_or(std::string()));
  // Failures of the download, the signature check and the pre-install share the error event, while
  // ReadRegFail has an event of its own. All failures return the same kind of error to the caller,
  // with or without an event.
  switch (code) {
    case UpdaterErrorCode::DownloadFail:
    case UpdaterErrorCode::CheckSignFail:
    case UpdaterErrorCode::PreInstallFail:
      co_await ipc::send_event(self, std::string(kErrorEvent), ipc::error_payload(error));
      break;
    case UpdaterErrorCode::ReadRegFail:
      co_await ipc::send_event(self, std::string(kDamageEvent), ipc::error_payload(error));
      break;
    default:
      break;  // CheckFail and Abort close without an event
  }
  co_return std::unexpected(std::move(error));
}

// Replaces the install step for later calls of do_pre_install; an empty function brings
// silent_install back.
void set_pre_install(PreInstall pre_install) {
  std::lock_guard lock(g_pre_install_mutex);
  g_pre_install = std::move(pre_install);
}

asio::awaitable<RunOutcome> AppUpdater::do_pre_install(std::shared_ptr<AppUpdater> self) {
  // The copy lives in this coroutine's frame until the awaited step has ended, so a replacement
  // set meanwhile cannot destroy the function that is running.
  PreInstall pre_install;
  {
    std::lock_guard lock(g_pre_install_mutex);
    pre_install = g_pre_install;
  }
  if (!pre_install) pre_install = silent_install;
  co_return co_await pre_install(std::move(self));
}

void start_app_updater(const std::shared_ptr<AppUpdater>& updater) {
  // A server already stored makes a second call do nothing.
  if (updater->get_ipc()) return;
  auto server = ipc::PipeServer::create(ipc::kPipeName);
  // The handler holds a share of the updater, which therefore lives at least as long as the
  // handler is kept.
  ipc::PipeServer::listen(server, [updater](std::string message) {
    return ipc::handle_client_message(std::move(message), updater);
  });
  updater->set_ipc(std::move(server));
}

}  // namespace tessel_vuder::updater
