#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"

// Processes of the machine: finding one by image name, terminating it,
// starting an executable and the outcome of that run. Synchronous, no state;
// any thread (`wrap_exe_run` with waiting blocks its thread).
namespace tessel_vuder::utils::process_biz {

inline constexpr std::string_view kClientImageName = "PexaCloudDrive.exe";

// A running process: its image file name and id.
struct FoundProcess {
  std::string image_name;
  std::uint32_t pid = 0;

  bool operator==(const FoundProcess&) const = default;
};

// The first process (lowest pid) whose image name is exactly `name` (letter
// case counts); none when there is none or the lookup fails.
std::optional<FoundProcess> get_process_ids_by_name(std::string_view name);

// Whether a desktop client process runs.
bool get_main_app_pids();

// Terminates `process` at once; the error is "Failed to open process!!" or
// "Failed to kill process".
std::expected<void, std::string> kill_process_if_found(const FoundProcess& process);

// A program and its arguments, started as they are.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  // When set, the program is started from this open descriptor of its file
  // (the very file that was checked, whatever `program` names by now), and
  // `program` is only its argument 0. The caller keeps it open for the run.
  int program_fd = -1;

  bool operator==(const Command&) const = default;
};

// `"program" "arg" ...`: each part in double quotes.
std::string debug(const Command& command);

// The outcome of one executable run.
struct ExeRunRes {
  std::optional<std::string> err_text;      // why the run failed
  std::optional<std::int32_t> exit_status;  // present when the run waited for the end
  bool spawn_succ = false;
  bool exec_succ = false;    // the process was started
  bool status_succ = false;  // it was waited for and exited with 0

  bool operator==(const ExeRunRes&) const = default;
};

// `ExeRunRes { err_text: None, exit_status: 0, ... }`.
std::string debug(const ExeRunRes& res);
// `ExeRunRes {` + one "    field: value," line per field + `}`.
std::string debug_multiline(const ExeRunRes& res);

// A limit on the wait of `wrap_exe_run`: past `limit` (scaled) the process is
// left running and the result says "<what> still running after <s> s".
struct WaitBound {
  clock::Duration limit;
  std::string what;
};

// Starts `command`, waits for its end when `wait` is true (up to `bound` when
// given), and describes the run.
ExeRunRes wrap_exe_run(const Command& command, bool wait,
                       const std::optional<WaitBound>& bound = std::nullopt);

// The command that starts the desktop client from its install folder, with no
// arguments; none when the executable is missing.
std::optional<Command> get_main_app_cmd();

// The text of a UTF-16 buffer of `capacity` units up to its first NUL; the
// error "Could not convert from utf16" for units that are not valid UTF-16.
std::expected<std::string, std::string> utf16_to_string(const char16_t* units,
                                                        std::size_t capacity);

}  // namespace tessel_vuder::utils::process_biz
