/*
 * Finds a process by image name, terminates one by id, and starts an executable while describing
 * how the start and the wait went. A run goes from Command through wrap_exe_run into a
 * ChildProcess, optionally through wait_child, and comes back as an ExeRunRes that the debug
 * functions turn into log text. Failures are handed back as values: an empty optional, an error
 * string or err_text. A FoundProcess is a snapshot and may be out of date when it is used.
 */
#include "utils/process_biz.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pexa/win/process.h"
#include "pexa/win/wide_text.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/version.h"

namespace tessel_vuder::utils::process_biz {
namespace {

constexpr auto kTarget = log_targets::kProcessBiz;
// The longest image name a process entry holds, in UTF-16 units.
constexpr std::size_t kMaxImageNameUnits = 260;
// How often a bounded wait looks at the program's clock.
constexpr auto kBoundedWaitSlice = std::chrono::milliseconds(20);

std::vector<std::pair<std::string_view, std::string>> fields_of(const ExeRunRes& res) {
  return {
      {"err_text", debug_optional(res.err_text)},
      {"exit_status", res.exit_status ? std::to_string(*res.exit_status) : "None"},
      {"spawn_succ", std::string(debug_bool(res.spawn_succ))},
      {"exec_succ", std::string(debug_bool(res.exec_succ))},
      {"status_succ", std::string(debug_bool(res.status_succ))},
  };
}

// The kind of a start error, as the error's debug form names it.
std::string_view error_kind(const std::error_code& error) {
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ENOEXEC:
      return "InvalidInput";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

// `Os { code: 2, kind: NotFound, message: "No such file or directory" }`.
std::string debug_error(const std::error_code& error) {
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", error.value(), error_kind(error),
                     debug_str(error.message()));
}

// Waits for `child`, up to `bound` when given: the exit status; none when it
// still runs at the bound.
std::expected<std::optional<std::int32_t>, std::error_code> wait_child(
    pexa::win::ChildProcess& child, const std::optional<WaitBound>& bound) {
  if (!bound) return child.Wait();
  // Fixed once before the loop, so the slices below cannot stretch the total wait.
  const auto deadline = clock::steady_now() + clock::scaled(bound->limit);
  for (;;) {
    const auto now = clock::steady_now();
    // This test precedes the wait, so a zero or negative limit returns none at once.
    if (now >= deadline) return std::optional<std::int32_t>{};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast to milliseconds rounds down, so 0.4 ms left would become a wait of 0 and a busy
    // loop; the added 1 ms prevents that. With 50 ms left the wait is min(51, 20) = 20 ms, then
    // the program's clock is read again.
    auto status = child.Wait(std::min<std::chrono::milliseconds>(
        left + std::chrono::milliseconds(1), kBoundedWaitSlice));
    // An engaged optional means the process ended, exit status 0 included; an empty one means the
    // slice ran out and the loop goes on.
    if (!status || *status) return status;
  }
}

}  // namespace

std::optional<FoundProcess> get_process_ids_by_name(std::string_view name) {
  auto snapshot = pexa::win::SnapshotProcesses();
  if (!snapshot) return std::nullopt;
  for (const auto& entry : *snapshot) {
    // The system hands image names over as wide text of a bounded length.
    auto wide = pexa::win::ToUtf16Strict(entry.image_name);
    if (!wide) continue;
    // Leaves room for the NUL: a 300-unit name is cut to 259 units, and min keeps a shorter name
    // from being padded.
    wide->resize(std::min(wide->size(), kMaxImageNameUnits - 1));
    // The extra unit is the NUL that c_str() guarantees, so the range is valid for an empty name
    // too.
    auto text = utf16_to_string(wide->c_str(), wide->size() + 1);
    if (text && *text == name) return FoundProcess{std::move(*text), entry.pid};
  }
  return std::nullopt;
}

bool get_main_app_pids() {
  return get_process_ids_by_name(kClientImageName).has_value();
}

std::expected<void, std::string> kill_process_if_found(const FoundProcess& process) {
  log::info(kTarget, "Kill process if found: {}, {}", process.pid, process.image_name);
  auto handle = pexa::win::ProcessHandle::Open(process.pid);
  if (!handle) return std::unexpected(std::string("Failed to open process!!"));
  log::info(kTarget, "Found {} running, pid {}, attempting to kill...", process.image_name,
            process.pid);
  if (!handle->Terminate()) return std::unexpected(std::string("Failed to kill process"));
  log::info(kTarget, "Successfully killed {}, pid {}", process.image_name, process.pid);
  return {};
}

std::string debug(const Command& command) {
  // One log line whatever the arguments hold: control characters (a line
  // break, an escape, a C1 next line or control sequence introducer) are
  // written escaped, never raw.
  const std::string line = pexa::win::WindowsCommandLine(command.program, command.args);
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A nonzero n is the number of input bytes the escape covers. The loop's own ++i steps over
    // one of them, hence n - 1.
    if (const std::size_t n = append_control_escape(out, line, i)) {
      i += n - 1;
    } else {
      out += line[i];
    }
  }
  return out;
}

std::string debug(const ExeRunRes& res) {
  std::string out = "ExeRunRes { ";
  bool first = true;
  for (const auto& [name, value] : fields_of(res)) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", name, value);
  }
  return out + " }";
}

std::string debug_multiline(const ExeRunRes& res) {
  std::string out = "ExeRunRes {\n";
  for (const auto& [name, value] : fields_of(res)) out += fmt::format("    {}: {},\n", name, value);
  return out + "}";
}

ExeRunRes wrap_exe_run(const Command& command, bool wait, const std::optional<WaitBound>& bound) {
  const auto started = clock::steady_now();
  const std::string shown = debug(command);
  log::info(kTarget, "[wrap_exe_run] args>> {}", shown);

  // A descriptor of 0 or more takes precedence over the path; -1, the default, starts the program
  // by its path.
  auto child =
      command.program_fd >= 0
          ? pexa::win::ChildProcess::SpawnOpened(command.program_fd, command.program, command.args)
          : pexa::win::ChildProcess::Spawn(command.program, command.args);
  if (!child) {
    // Returned with exec_succ still false, which tells a failed start from a failed wait or a bad
    // exit.
    ExeRunRes failed;
    failed.err_text = "执行 spawn 异常,err:" + debug_error(child.error());
    return failed;
  }

  ExeRunRes res;
  // Set before the wait, so a wait error, a passed bound or a nonzero exit still reports a started
  // process. Without wait, exit_status and err_text both stay empty.
  res.exec_succ = true;
  if (wait) {
    auto status = wait_child(*child, bound);
    if (!status) {
      res.err_text = "wait for process failed, err:" + debug_error(status.error());
    } else if (!*status) {
      // The limit is shown unscaled and in whole seconds, so 1500 ms reads as 1 s.
      res.err_text =
          fmt::format("{} still running after {} s", bound->what,
                      std::chrono::duration_cast<std::chrono::seconds>(bound->limit).count());
    } else if (**status != 0) {
      // Returns before the timing line at the end, so a nonzero exit is announced on the console
      // instead of in that debug log.
      const std::int32_t code = **status;
      console::print_line(fmt::format("[wrap_exe_run] 异常码退出 [{}]", code));
      res.err_text = fmt::format("异常退出，状态码[{}]", code);
      res.exit_status = code;
      return res;
    } else {
      res.exit_status = 0;
      res.status_succ = true;
    }
  }
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::steady_now() - started);
  log::debug(kTarget, "[wrap_exe_run] used: {}ms, wait_complete={}  args {}  res >> {}",
             used.count(), debug_bool(wait), shown, debug_multiline(res));
  return res;
}

std::optional<Command> get_main_app_cmd() {
  const auto info = version::fetch_app_info();
  // With no install folder known the bare file name is used, which stat resolves against the
  // working directory.
  const std::filesystem::path path = info.app_path.empty()
                                         ? std::filesystem::path(kClientImageName)
                                         : std::filesystem::path(info.app_path) / kClientImageName;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Command{path, {}};
  log::warn(kTarget, "get_main_app_cmd app_path not exists!! {}", debug_path(path));
  return std::nullopt;
}

std::expected<std::string, std::string> utf16_to_string(const char16_t* units,
                                                        std::size_t capacity) {
  const std::u16string_view all(units, capacity);
  // Without a NUL, find gives npos and min turns that into the full length. Units a, b, NUL, c
  // with capacity 4 give "ab".
  auto text = pexa::win::ToUtf8Strict(all.substr(0, std::min(all.find(u'\0'), all.size())));
  if (!text) return std::unexpected(std::string("Could not convert from utf16"));
  return std::move(*text);
}

}  // namespace tessel_vuder::utils::process_biz
