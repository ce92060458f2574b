#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utils/process_biz.h"

namespace tessel_vuder::updater {
class AppUpdater;
}

// The silent install of a package. Any thread; the installer runs on the
// runtime's blocking pool.
namespace tessel_vuder::updater::install_helper {

// The flag file the installer and the desktop client share, in the log folder.
inline constexpr std::string_view kRestartFlagFileName = "dodizezav-app-restart.log";

// Creates (true) or deletes (false) the restart flag file; gives its path and
// whether the file was created or deleted by this call.
std::pair<std::string, bool> restart_flag_file(bool create);

// What to install.
struct InstallRequest {
  std::filesystem::path installer_path;
  std::string old_version;  // the installed client version
  bool per_user = false;    // install for the user (HKCU) rather than the machine
};

// The outcome of a pre-install phase.
struct InstallRes {
  bool succ = false;    // the installer reached its holding state
  bool recall = false;  // its recall state was seen
  std::optional<std::string> err_text;
  // Per installer state (lower case): seen, and milliseconds since the wait began.
  std::map<std::string, std::pair<bool, std::uint64_t>> stage_used_time;
  utils::process_biz::ExeRunRes run_install_res;
};

// `InstallRes { succ: .., recall: .., err_text: .., stage_used_time: {..}, run_install_res:
// ExeRunRes { .. } }`.
std::string debug(const InstallRes& res);

// How long the installer may run before the install gives up waiting for it.
inline constexpr std::chrono::hours kInstallerWaitBound{24};

// Starts the install on the blocking pool and returns at once; the
// installer's result is stored in `updater`.
void wrap_run_install(InstallRequest request, std::shared_ptr<AppUpdater> updater);

// Runs the installer and stores its result in `updater`.
void install_job(InstallRequest request, std::shared_ptr<AppUpdater> updater);

// Runs the installer silently with its switches and waits (bounded) for its end.
utils::process_biz::ExeRunRes run_install(const std::filesystem::path& installer_path,
                                          bool per_user, const std::string& old_version);

}  // namespace tessel_vuder::updater::install_helper
