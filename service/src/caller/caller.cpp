/*
 * Launches the desktop client in one of two ways chosen by `cact`: once a running install has
 * finished, with the client's own command plus two arguments, or at once from the path in `capp`.
 * A missing program, an unobtainable client command or an unknown `cact` ends in a log line and a
 * normal return, so whoever awaits `call_app` cannot tell these cases from a launch.
 */
#include "caller/caller.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/clock.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/process_biz.h"
#include "utils/version.h"

namespace tessel_vuder::caller {
namespace {

namespace log = utils::log;
namespace process_biz = utils::process_biz;
constexpr auto kTarget = log_targets::kCaller;

constexpr std::string_view kActReboot = "reboot";
constexpr std::string_view kActCold = "cold";
// Present under the client's install folder while an install runs.
constexpr std::string_view kRebootMarkFile = "tools/reboot_mark.txt";
constexpr std::string_view kProgramName = "tessel_vuder";
constexpr std::chrono::seconds kMissingProgramPause{2};

// `args` is a reference used again after the wait; it stays valid because `call_app` keeps its own
// copy in its coroutine frame and awaits this call to the end.
asio::awaitable<void> reboot_call(const app::CmdArgs& args) {
  log::debug(kTarget, "call-app 检测等待 reboot! type: by_fs");
  auto wait = utils::version::wait_file_removed(kRebootMarkFile, std::nullopt);
  const bool removed = co_await std::move(wait);
  // While the mark is still there the install counts as unfinished, so the client is not started
  // beside it.
  if (!removed) {
    log::warn(kTarget, "判断未完成安装，放弃主应用重启~~~");
    co_return;
  }
  log::info(kTarget, "已经完成安装，准备调起主应用！！！！");
  std::optional<process_biz::Command> command = process_biz::get_main_app_cmd();
  if (!command) {
    log::warn(kTarget, "无法获取主应用 path，取消！");
    co_return;
  }
  command->args.push_back("--launch-from=" + std::string(kProgramName));
  command->args.push_back("--cact=" + args.cact);
  const process_biz::ExeRunRes res = process_biz::wrap_exe_run(*command, false);
  log::info(kTarget, "主应用执行完成 >>>> res >> {}", process_biz::debug_multiline(res));
}

asio::awaitable<void> cold_call(const app::CmdArgs& args) {
  const std::filesystem::path program(args.capp);
  struct stat st {};
  // `stat` follows links and succeeds for a directory too: this shows that the path resolves, not
  // that it can be run.
  if (::stat(program.c_str(), &st) != 0) {  // its file information cannot be read
    log::warn(kTarget, "未找到 capp 路径: {}", args.capp);
    auto pause = utils::clock::wait_for(kMissingProgramPause);
    co_await std::move(pause);
    co_return;
  }
  log::info(kTarget, "[callApp] cold_call 调起应用 >> {}", utils::debug_path(program));
  const process_biz::ExeRunRes res = process_biz::wrap_exe_run({program, {}}, false);
  log::info(kTarget, "[callApp] cold_call 调起应用 完成 >>>> res >> {}",
            process_biz::debug_multiline(res));
}

}  // namespace

asio::awaitable<void> call_app(app::CmdArgs args, std::shared_ptr<Caller>) {
  if (args.cact == kActReboot) {
    auto call = reboot_call(args);
    co_await std::move(call);
  } else if (args.cact == kActCold) {
    auto call = cold_call(args);
    co_await std::move(call);
  } else {
    log::warn(kTarget, "未知的 callapp act 类型! {}", args.cact);
  }
}

}  // namespace tessel_vuder::caller
