#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cmd_args.h"
#include "updater/download_info.h"
#include "updater/update_info.h"
#include "updater/update_stage.h"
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

  // The run claim, or none while another run holds it.
  std::optional<RunClaim> try_claim_run();

 private:
  AppUpdater(app::CmdArgs process_args, std::shared_ptr<utils::trelk::TrelkCore> trelk);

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

  friend struct AppUpdaterTestAccess;
};

// Makes sure the updater's pipe server towards the desktop client serves.
void start_app_updater(const std::shared_ptr<AppUpdater>& updater);

}  // namespace tessel_vuder::updater
