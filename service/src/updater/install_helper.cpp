/*
 * Runs a downloaded installer package silently and watches how far it gets. `run` puts
 * `install_job` on the blocking pool and then waits, on the caller's executor, for the installer's
 * state mutexes. The job checks the package through one descriptor, hands that descriptor to
 * `run_install` and stores the outcome in the shared `AppUpdater`, which is also passed to the
 * waits. The summary `run` returns is therefore built from the mutexes alone, while the
 * installer's own result is found in the updater.
 */
#include "updater/install_helper.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/concurrent_channel.hpp>
#include <cerrno>
#include <expected>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "updater/app_updater.h"
#include "updater/download_info.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/mutex.h"
#include "utils/path_biz.h"
#include "utils/path_biz/package_files.h"
#include "utils/sorn.h"

namespace tessel_vuder::updater::install_helper {
namespace {

constexpr auto kTarget = log_targets::kInstallHelper;

// A refused start: nothing was spawned, run or waited for.
utils::process_biz::ExeRunRes refused(const std::string& why) {
  utils::process_biz::ExeRunRes res;
  res.err_text = std::string(kPackageRefusedText) + why;
  return res;
}

}  // namespace

// The path comes back in every case, so a false flag means only that this call changed nothing on
// disk.
std::pair<std::string, bool> restart_flag_file(bool create) {
  const std::string path = utils::path_biz::get_log_path(kRestartFlagFileName).string();
  if (create) {
    // Created anew only: an existing file or link is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A flag file left by an earlier run is an expected case: it gives false without the error
    // line printed for other failures.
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
  // `lstat` looks at the name itself, so a link whose target is gone still counts as present, and
  // `unlink` then removes the link and not its target. A missing file returns here without a log
  // line.
  if (::lstat(path.c_str(), &st) != 0) return {path, false};
  const bool done = ::unlink(path.c_str()) == 0;
  utils::log::debug(kTarget, "删除 restart_flag_file 成功? {}", utils::debug_bool(done));
  return {path, done};
}

}  // namespace tessel_vuder::updater::install_helper

namespace tessel_vuder::updater::install_helper {

std::string debug(const StageWaitMap& map) {
  std::string stages;
  // The map is ordered by name, so the text is alphabetical and not in installer order: "holding"
  // comes before "recall", and "recall" before "start".
  for (const auto& [name, seen_at] : map) {
    if (!stages.empty()) stages += ", ";
    stages += fmt::format("{}: ({}, {})", utils::debug_str(name), utils::debug_bool(seen_at.first),
                          seen_at.second);
  }
  return "{" + stages + "}";
}

std::string debug(const InstallRes& res) {
  return fmt::format(
      "InstallRes {{ succ: {}, recall: {}, err_text: {}, stage_used_time: {}, run_install_res: "
      "{} }}",
      utils::debug_bool(res.succ), utils::debug_bool(res.recall),
      utils::debug_optional(res.err_text), debug(res.stage_used_time),
      utils::process_biz::debug(res.run_install_res));
}

void wrap_run_install(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  utils::console::print_line("[InstallHelper] wrap_run_install, 准备异步执行安装~");
  utils::sorn::event("start_run_install", {{"install_mode", request.per_user ? "HKCU" : "HKLM"},
                                           {"old_version", request.old_version}});
  // With no current runtime the job is not queued, and `updater` receives no result from this
  // call.
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) return;
  // `mutable` lets the body move the captured request and updater on into the job; otherwise the
  // captures would be const and the moves would become copies.
  runtime->spawn_blocking([request = std::move(request), updater = std::move(updater)]() mutable {
    install_job(std::move(request), std::move(updater));
  });
}

namespace {

// The one hook slot, made on first use. `install_job` reads it on a pool thread without a lock, so
// it has to be set before a job starts.
std::function<void(const std::filesystem::path&)>& after_check_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

// The package file held open from its check to the installer's end.
class OpenedPackage {
 public:
  explicit OpenedPackage(int fd) : fd_(fd) {}
  // The source is left with -1, which its destructor skips. Without that, moving the package out
  // of `open_verified` would close the descriptor the new owner still needs.
  OpenedPackage(OpenedPackage&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenedPackage& operator=(OpenedPackage&&) = delete;
  ~OpenedPackage() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the package at `path` (not through a link) and checks the open file:
// a regular file of this account with one link that group and others cannot
// write, whose digest is `sha512`, which its owner may then run.
// Whatever the path names later, the descriptor stays on the checked file.
std::expected<OpenedPackage, utils::process_biz::ExeRunRes> open_verified(
    const std::filesystem::path& path, const std::string& sha512) {
  // `O_NOFOLLOW` makes a link as the last path part fail with `ELOOP`, which gets its own text
  // below. `O_NONBLOCK` keeps the open from hanging when the path names a FIFO; the regular file
  // test then turns that away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) return std::unexpected(refused("not a regular file"));
  if (fd < 0)
    return std::unexpected(
        refused(utils::os_error_text(std::error_code(errno, std::generic_category()))));
  // Owned from here on, so each refusal below closes the descriptor on return.
  OpenedPackage package(fd);
  // Filled from the descriptor and not from the path, so it describes the file that is hashed. Its
  // mode is used again at the end: 0600 becomes 0700, and bits outside 0777 are dropped.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(refused("not a regular file"));
  // Only a file that no other account can change between this check and
  // the installer's end is run.
  if (auto reason = utils::path_biz::unsafe_file_reason(fd))
    return std::unexpected(refused(*reason));
  // `fd_sha512` reads from the current position, so this has to be the first read of the
  // descriptor for the digest to cover the whole file.
  const std::string digest = fd_sha512(fd);
  // A request without a digest is refused too. The computed digest goes into the refusal text,
  // where it can be compared with the published one.
  if (sha512.empty() || digest != sha512) return std::unexpected(refused(digest));
  // A download is stored without the right to run it; the verified file
  // gets it for its owner.
  (void)::fchmod(fd, (st.st_mode & 0777) | S_IXUSR);
  return package;
}

}  // namespace

namespace internal {

void set_after_check(std::function<void(const std::filesystem::path&)> hook) {
  after_check_hook() = std::move(hook);
}

}  // namespace internal

// `package` lives to the end of this function, which keeps the descriptor open while `run_install`
// blocks. Both outcomes, a refusal and an installer run, leave through the same log line and the
// same store.
void install_job(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  const auto started = utils::clock::steady_now();
  auto package = open_verified(request.installer_path, request.sha512);
  if (!package) utils::log::warn(kTarget, "{}", *package.error().err_text);
  if (package && after_check_hook()) after_check_hook()(request.installer_path);
  // The installer is the checked file itself, started from its descriptor.
  utils::process_biz::ExeRunRes res = package
                                          ? run_install(request.installer_path, request.per_user,
                                                        request.old_version, package->fd())
                                          : std::move(package.error());
  // The time covers the check and hashing of the package as well as the installer's run.
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - started);
  utils::log::info(kTarget, "子线程安装执行结束，耗时 {}ms,  执行结果 {}", used.count(),
                   utils::process_biz::debug(res));
  // Stored last, after the log line has used `res`, because the move empties it. A stored result,
  // a refusal included, also ends the mutex waits early.
  if (updater) updater->set_exe_run_res(std::move(res));
}

utils::process_biz::ExeRunRes run_install(const std::filesystem::path& installer_path,
                                          bool per_user, const std::string& old_version,
                                          int program_fd) {
  const std::filesystem::path log_path = utils::path_biz::get_log_path(
      "tessel_installer-" + utils::log::format_file_time(true) + ".log");
  // The flag file is made before the installer starts, since its path is one of the arguments.
  // When it already exists `created` is false and the same path is still passed.
  const auto [flag_path, created] = restart_flag_file(true);
  utils::process_biz::Command command{installer_path, {}, program_fd};
  utils::log::info(kTarget, "[run_install] 开始执行安装 >> log_path {} 新创建重启标识文件? {}",
                   log_path.string(), utils::debug_bool(created));
  // A per-user install is marked only by the absence of this switch.
  if (!per_user) command.args.emplace_back("/ALLUSERS");
  for (std::string arg : {"/after-uac-check=1", "/SUPPRESSMSGBOXES", "/VERYSILENT", "/NORESTART"}) {
    command.args.push_back(std::move(arg));
  }
  command.args.push_back("/LOG=" + log_path.string());
  command.args.push_back("/temp-version=" + old_version);
  command.args.push_back("/preinstall=" + flag_path);
  command.args.push_back("/zarn=" + utils::sorn::get_mirod());
  utils::log::info(kTarget, "[run_install] args {}", utils::process_biz::debug(command));
  // Blocks the calling thread until the installer ends or the bound runs out, hence the blocking
  // pool in `wrap_run_install`.
  return utils::process_biz::wrap_exe_run(
      command, true, utils::process_biz::WaitBound{kInstallerWaitBound, "installer"});
}

namespace {

using WaitDone = asio::experimental::concurrent_channel<void(asio::error_code, std::size_t,
                                                             utils::mutex::WaitCreateRes)>;

// One wait as its own coroutine. It shares ownership of the channel, and `index` tells the
// receiver which state the result belongs to, as waits may end in any order.
asio::awaitable<void> wait_one(std::shared_ptr<WaitDone> done, std::size_t index,
                               std::string suffix, std::uint16_t tries,
                               std::shared_ptr<AppUpdater> updater) {
  auto waited = utils::mutex::wait_create(std::move(suffix), tries, std::move(updater));
  utils::mutex::WaitCreateRes res = co_await std::move(waited);
  // The channel holds one result per wait: the send never has to wait.
  (void)done->try_send(asio::error_code(), index, std::move(res));
}

}  // namespace

asio::awaitable<StageWaitMap> wait_setup_mutex_list(utils::version::InstallState end,
                                                    std::optional<std::uint16_t> tries,
                                                    std::shared_ptr<AppUpdater> updater) {
  using utils::version::InstallState;
  const auto started = utils::clock::steady_now();
  StageWaitMap map;
  // The list has to follow the numeric order of `InstallState` from 0, because `end` is turned
  // into an index into it. An `end` of value 2 gives min(2 + 1, 5) = 3 waits, the first three
  // states.
  const std::vector<InstallState> states = {InstallState::Start, InstallState::Recall,
                                            InstallState::Holding, InstallState::Updating,
                                            InstallState::Installed};
  const std::size_t end_idx = static_cast<std::size_t>(end);
  utils::console::print_line("wait_setup_mutex_list end_idx " + std::to_string(end_idx));
  utils::log::debug(kTarget, "[mutex] 批量等待安装程序的 mutex, end_status?{}, detect_times?: {}",
                    utils::version::debug(end),
                    tries ? "Some(" + std::to_string(*tries) + ")" : std::string("None"));

  const std::size_t count = std::min(end_idx + 1, states.size());
  auto executor = co_await asio::this_coro::executor;
  // Room for `count` results is what lets every `try_send` succeed even before the first receive.
  auto done = std::make_shared<WaitDone>(executor, count);
  for (std::size_t i = 0; i < count; ++i) {
    asio::co_spawn(executor,
                   wait_one(done, i, utils::version::display(states[i]),
                            tries.value_or(kDefaultStateTries), updater),
                   asio::detached);
  }
  // Filled by index, so arrival order does not matter. After `count` receives each slot holds a
  // value, which the dereferences below rely on.
  std::vector<std::optional<utils::mutex::WaitCreateRes>> results(count);
  for (std::size_t received = 0; received < count; ++received) {
    auto receive = done->async_receive(asio::use_awaitable);
    auto [index, res] = co_await std::move(receive);
    results[index] = std::move(res);
  }
  // Called only after all results are in, so the entries get nearly the same number: if the
  // slowest wait ends at 1200 ms, a state seen much earlier is also recorded with about 1200. The
  // time of a single wait is `used_secs`, which is only logged.
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - started)
            .count());
  };
  utils::log::info(kTarget, "并行完成所有信号监听，used: {}ms", elapsed());
  for (const auto& res : results) {
    utils::log::info(kTarget, "[install_helper] 监听到安装程序 mutex-[{}] created? {}, used: {}s",
                     res->suffix, utils::debug_bool(res->created), res->used_secs);
    map[res->suffix] = {res->created, elapsed()};
  }
  co_return map;
}

asio::awaitable<InstallRes> run(InstallRequest request, std::shared_ptr<AppUpdater> updater) {
  // `updater` is copied here and moved only into the waits below, as both sides need it. This call
  // returns at once, so the waits begin while the job is still checking or running.
  wrap_run_install(std::move(request), updater);
  // No count means 65535 looks, about 18 hours at one per second, unless the installer's result
  // arrives first.
  auto waits = wait_setup_mutex_list(utils::version::InstallState::Holding, std::nullopt,
                                     std::move(updater));
  StageWaitMap map = co_await std::move(waits);
  InstallRes res;
  res.stage_used_time = std::move(map);
  utils::console::print_line("[InstallHelper] run >>> hash_map ??? " + debug(res.stage_used_time));
  // A state missing from the map counts as not seen; `find` avoids adding an entry for it as `[]`
  // would.
  const auto seen = [&](const char* suffix) {
    const auto it = res.stage_used_time.find(suffix);
    return it != res.stage_used_time.end() && it->second.first;
  };
  res.succ = seen("holding");
  res.recall = seen("recall");
  co_return res;
}

}  // namespace tessel_vuder::updater::install_helper
