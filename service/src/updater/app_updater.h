#pragma once

#include <asio.hpp>
#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cmd_args.h"
#include "updater/download_info.h"
#include "updater/install_helper.h"
#include "updater/update_info.h"
#include "updater/update_stage.h"
#include "updater/updater_error.h"
#include "utils/clock.h"
#include "utils/guarded.h"
#include "utils/process_biz.h"
#include "utils/sorn.h"
#include "utils/trelk/tracker.h"
#include "utils/version.h"

namespace tessel_vuder::utils::trelk {
class TrelkCore;
}
namespace tessel_vuder::updater::ipc {
class PipeServer;
}

// The updater of this process: the state of the current (or last) update run,
// one lock per field, shared by reference between the App, the runs, the
// download's progress reports and the pipe handlers. No operation holds two
// locks at once or one across a wait. A lock left broken by a failed holder
// gives a fixed answer where noted; elsewhere it throws `utils::BrokenLock`,
// which ends the calling task. Any thread.
namespace tessel_vuder::updater {

class AppUpdater {
 public:
  // The one claim of a run while it lives; released on destruction, however
  // the run's task ends.
  class RunClaim {
   public:
    explicit RunClaim(std::atomic<bool>& flag) : flag_(&flag) {}
    RunClaim(RunClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    RunClaim& operator=(RunClaim&&) = delete;
    ~RunClaim() {
      if (flag_) flag_->store(false, std::memory_order_release);
    }

   private:
    std::atomic<bool>* flag_;
  };

  // `process_args` is the process's own command line (the stage gate and the
  // reporting record read it); records are sent through `trelk`.
  static std::shared_ptr<AppUpdater> create(app::CmdArgs process_args = {},
                                            std::shared_ptr<utils::trelk::TrelkCore> trelk = {});

  // Reads the client's install information again.
  void init_version_info();
  // The stored install information, or the default one (also on a broken lock).
  utils::version::InstallInfo get_install_info();

  void set_exe_run_res(std::optional<utils::process_biz::ExeRunRes> res);
  std::optional<utils::process_biz::ExeRunRes> get_exe_run_res();

  // The stage reached; `Error` on a broken lock.
  UpdateStage get_stage();
  // Changes the stage, marks and reports it; true also when it is unchanged,
  // false on a broken lock.
  bool set_stage(UpdateStage stage);
  // Marks `stage` at `at` (now when none); nothing on a broken lock.
  void mark_stage_time(UpdateStage stage, std::optional<utils::clock::SystemTime> at = {});
  std::map<UpdateStage, utils::clock::SystemTime> get_stage_times();

  void set_cancel_flag(bool value);
  bool get_cancel_flag();
  void set_fail_exit_flag(bool value);
  // False also on a broken lock.
  bool get_fail_exit_flag();

  void set_update_info(std::optional<UpdateInfo> info);
  std::optional<UpdateInfo> get_update_info();
  void set_progress(std::optional<DownProgress> progress);
  std::optional<DownProgress> get_progress();

  void set_update_action(app::UpdateActionType action);
  // The variant name of the run's update action.
  std::string get_update_action();

  void set_ipc(std::shared_ptr<ipc::PipeServer> server);
  // The pipe server; none when there is none or the lock is broken.
  std::shared_ptr<ipc::PipeServer> get_ipc();

  // The install mode an install from this process would use; none when it
  // cannot install.
  std::optional<utils::version::InstallMode> get_install_appmode();
  // Whether the silent install may run in this process now.
  bool can_pre_install();
  // This process is the elevated restart asked for after a finished download.
  bool resumed_after_download();
  // The stage gate: whether the event of `stage` may be sent.
  bool check_args_stage(UpdateStage stage);

  // The parameters every updater tracking event carries first.
  utils::sorn::EventParams common_params();
  // Sends a tracking event with `common_params` before `params`.
  void track_event(std::string_view name, const utils::sorn::EventParams& params);
  // Fills the tracker's common slots from the updater's state.
  void fill_tracker_common();
  // Fills the common slots, sets the message and c4, and sends the record.
  void send_tracker(const std::string& msg);

  utils::trelk::Tracker& tracker() { return tracker_; }
  const app::CmdArgs& process_args() const { return process_args_; }

  // Sends the event of `stage` (the current one when none) after the stage
  // gate; stages without an event send nothing.
  static asio::awaitable<void> send_stage_event(std::shared_ptr<AppUpdater> self,
                                                std::optional<UpdateStage> stage = {});

  // The run claim, or none while another run holds it.
  std::optional<RunClaim> try_claim_run();
  // Whether a run holds the claim now.
  bool run_claimed() const { return run_claimed_.load(std::memory_order_acquire); }

  // What to call once a run has decided its end: at the start of its `done`
  // (not of a refused run's) and before its request for elevation, after
  // which it only ends. Called on the run's thread, with no lock held; none
  // by default.
  void set_end_notice(std::function<void()> notice);
  void notify_end();

  // One update run for the command line `args`, from the concurrency guard to
  // its end; `is_elevated` is the process's elevation as recorded at start-up.
  static asio::awaitable<RunOutcome> run(app::CmdArgs args, std::shared_ptr<AppUpdater> self,
                                         bool is_elevated);
  // Changes the stage and sends its event; ends the run with `Abort` instead
  // when a cancel was recorded.
  static asio::awaitable<RunOutcome> change_stage(std::shared_ptr<AppUpdater> self,
                                                  UpdateStage stage);
  // The handler of each download progress report.
  static asio::awaitable<void> update_progress(std::shared_ptr<AppUpdater> self,
                                               DownProgress progress);
  // Ends a run with `code`: logs, sends the reporting record and the exit
  // report, sets the failure flag and sends the closing pipe event.
  static asio::awaitable<RunOutcome> done(std::shared_ptr<AppUpdater> self, UpdaterErrorCode code,
                                          std::optional<std::string> extra = {});

  // The run body: check, download, the checks of the package, the pre-install
  // gate and the pre-install.
  static asio::awaitable<RunOutcome> run_update(std::shared_ptr<AppUpdater> self,
                                                app::UpdateActionType action, bool is_elevated);
  static asio::awaitable<RunOutcome> check_for_update(std::shared_ptr<AppUpdater> self);
  static asio::awaitable<RunOutcome> download(std::shared_ptr<AppUpdater> self);
  // Asks the desktop client to start this program again elevated.
  static asio::awaitable<void> ask_for_elevate(std::shared_ptr<AppUpdater> self);
  // The pre-install phase, through the function `set_pre_install` gave (the
  // silent install when none was given).
  static asio::awaitable<RunOutcome> do_pre_install(std::shared_ptr<AppUpdater> self);
  // The silent install of the verified package, holding the client's
  // application mutex throughout: Complete when the installer reached its
  // holding state, the client is gone and the installer succeeded, or when it
  // succeeded by itself; otherwise `PreInstallFail`.
  static asio::awaitable<RunOutcome> silent_install(std::shared_ptr<AppUpdater> self);
  // Ends the pre-install from the installer's stored result: Complete and
  // `Success` with `success_text` for a clean result; `PreInstallFail` with
  // the failure, after the kill of the setup process, otherwise.
  static asio::awaitable<RunOutcome> check_pre_install_result(
      std::shared_ptr<AppUpdater> self, install_helper::InstallRes res,
      std::string success_text = std::string(kInstallerDoneText));

  // The ending text of an install the installer finished by itself.
  static constexpr std::string_view kInstallerDoneText = "子线程执行完成，status 无异常";

 private:
  AppUpdater(app::CmdArgs process_args, std::shared_ptr<utils::trelk::TrelkCore> trelk);

  // The Concurrency end of a run refused by the guard: a record built from a
  // copy of the tracker, the exit report and the pipe events; the state of the
  // active run is left alone.
  static asio::awaitable<RunOutcome> done_concurrent(std::shared_ptr<AppUpdater> self,
                                                     app::UpdateActionType action);
  void fill_tracker_common(utils::trelk::Tracker& tracker);

  const app::CmdArgs process_args_;
  utils::Guarded<std::map<UpdateStage, utils::clock::SystemTime>> stage_times_;
  utils::Guarded<std::optional<DownProgress>> progress_;
  utils::Guarded<UpdateStage> stage_{UpdateStage::Init};
  utils::Guarded<bool> cancel_flag_{false};
  utils::Guarded<bool> fail_exit_flag_{false};
  utils::Guarded<app::UpdateActionType> update_action_{app::UpdateActionType::Service};
  utils::trelk::Tracker tracker_;
  utils::Guarded<std::optional<utils::version::InstallInfo>> install_info_;
  utils::Guarded<std::optional<UpdateInfo>> update_info_;
  utils::Guarded<std::shared_ptr<ipc::PipeServer>> ipc_;
  utils::Guarded<std::optional<utils::process_biz::ExeRunRes>> exe_run_res_;
  std::atomic<bool> run_claimed_{false};
  utils::Guarded<std::function<void()>> end_notice_;

  friend struct AppUpdaterTestAccess;
};

// The pre-install phase that `AppUpdater::do_pre_install` runs; none restores
// the built-in one.
using PreInstall = std::function<asio::awaitable<RunOutcome>(std::shared_ptr<AppUpdater>)>;
void set_pre_install(PreInstall pre_install);

// Fetches, reads and stores the release description: "get-update-success",
// or the failure text.
asio::awaitable<std::expected<std::string, std::string>> fetch_update_info(
    std::shared_ptr<AppUpdater> updater);
// Whether the stored release description is newer than the installed client.
bool has_new_version(AppUpdater& updater);

// Looks for the desktop client at once, then once a second, until none runs
// or the installer's result is stored; true when the last look found none.
asio::awaitable<bool> wait_client_quit(std::shared_ptr<AppUpdater> updater);

// Stops the installer's temporary setup process, named like the package
// `package` with ".tmp" for ".exe", when one runs.
void kill_setup_tmp_process(const std::filesystem::path& package);

// Makes sure the updater's pipe server towards the desktop client serves.
void start_app_updater(const std::shared_ptr<AppUpdater>& updater);

}  // namespace tessel_vuder::updater
