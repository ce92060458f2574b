#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utils/process_biz.h"
#include "utils/version.h"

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
  std::string sha512;       // the published digest the package must have when it starts
};

// The start of the error text of a package refused right before its start;
// the digest found (or why none could be taken) follows.
inline constexpr std::string_view kPackageRefusedText = "安装包校验失败，已拒绝执行: ";

// Per installer state (lower case): whether its mutex was seen, and the
// milliseconds from the start of the waits to the gathering of their results.
using StageWaitMap = std::map<std::string, std::pair<bool, std::uint64_t>>;

// `{"holding": (true, 1200), ...}`.
std::string debug(const StageWaitMap& map);

// The outcome of a pre-install phase.
struct InstallRes {
  bool succ = false;    // the installer reached its holding state
  bool recall = false;  // its recall state was seen
  std::optional<std::string> err_text;
  StageWaitMap stage_used_time;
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

// Checks the package once more, runs the installer and stores its result in
// `updater`. A package that is not a regular file with the request's digest
// is not started: the stored result is the refusal. The installer started is
// the very file checked (held open from the check to its end), whatever the
// path names by the start.
void install_job(InstallRequest request, std::shared_ptr<AppUpdater> updater);

// Runs the installer silently with its switches and waits (bounded) for its
// end; started from `program_fd`, an open descriptor of `installer_path`,
// when one is given.
utils::process_biz::ExeRunRes run_install(const std::filesystem::path& installer_path,
                                          bool per_user, const std::string& old_version,
                                          int program_fd = -1);

namespace internal {
// Called with the package path between a successful check and the start, on
// the installer's thread (tests change the file there); none: nothing.
void set_after_check(std::function<void(const std::filesystem::path&)> hook);
}  // namespace internal

// How many times a wait for an installer state looks when no count is given.
inline constexpr std::uint16_t kDefaultStateTries = 65535;

// Waits at once for the installer's state mutexes from Start up to and with
// `end`, each polled once a second up to `tries` times (65535 when none) and
// ended early once `updater` holds the installer's result.
asio::awaitable<StageWaitMap> wait_setup_mutex_list(utils::version::InstallState end,
                                                    std::optional<std::uint16_t> tries,
                                                    std::shared_ptr<AppUpdater> updater);

// Starts the silent install and waits for the installer's states up to
// Holding; the summary of what was seen.
asio::awaitable<InstallRes> run(InstallRequest request, std::shared_ptr<AppUpdater> updater);

}  // namespace tessel_vuder::updater::install_helper
