#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Processes of the machine and the outcome of running an executable. Any
// thread.
namespace tessel_vuder::utils::process_biz {

inline constexpr std::string_view kClientImageName = "PexaCloudDrive.exe";

// Ids of the processes whose image name is exactly `name`.
std::vector<std::uint32_t> get_process_ids_by_name(std::string_view name);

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

}  // namespace tessel_vuder::utils::process_biz
