#include "test_hooks.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "pexa/win/state_folder.h"

namespace tessel_vuder::test_hooks {

std::expected<TestHooks, std::string> parse(std::string_view json_text) {
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("not a JSON object"));
  TestHooks hooks;
  if (auto it = doc.find(kTimeScaleKey); it != doc.end()) {
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0) {
      return std::unexpected(std::string(kTimeScaleKey) + " must be a positive number");
    }
    hooks.time_scale = it->get<double>();
  }
  return hooks;
}

std::optional<std::filesystem::path> file_path() {
  auto root = pexa::win::StandinRoot();
  if (!root) return std::nullopt;
  return *root / kFileName;
}

}  // namespace tessel_vuder::test_hooks
