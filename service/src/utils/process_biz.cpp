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

// Until process enumeration is built, no process is found.
std::vector<std::uint32_t> get_process_ids_by_name(std::string_view) {
  return {};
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
