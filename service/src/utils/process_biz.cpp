#include "utils/process_biz.h"

#include <fmt/format.h>

#include <utility>

#include "utils/debug_fmt.h"

namespace tessel_vuder::utils::process_biz {
namespace {

std::vector<std::pair<std::string_view, std::string>> fields_of(const ExeRunRes& res) {
  return {
      {"err_text", debug_optional(res.err_text)},
      {"exit_status", res.exit_status ? std::to_string(*res.exit_status) : "None"},
      {"spawn_succ", std::string(debug_bool(res.spawn_succ))},
      {"exec_succ", std::string(debug_bool(res.exec_succ))},
      {"status_succ", std::string(debug_bool(res.status_succ))},
  };
}

}  // namespace

std::optional<FoundProcess> get_process_ids_by_name(std::string_view) {
  return std::nullopt;
}

bool get_main_app_pids() {
  return get_process_ids_by_name(kClientImageName).has_value();
}

std::expected<void, std::string> kill_process_if_found(const FoundProcess&) {
  return std::unexpected(std::string("Failed to open process!!"));
}

std::string debug(const Command& command) {
  std::string out = debug_path(command.program);
  for (const auto& arg : command.args) out += " " + debug_str(arg);
  return out;
}

ExeRunRes wrap_exe_run(const Command&, bool, const std::optional<WaitBound>&) {
  return ExeRunRes{};
}

std::optional<Command> get_main_app_cmd() {
  return std::nullopt;
}

std::expected<std::string, std::string> utf16_to_string(const char16_t*, std::size_t) {
  return std::unexpected(std::string("Could not convert from utf16"));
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

}  // namespace tessel_vuder::utils::process_biz
