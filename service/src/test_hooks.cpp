/*
 * Checks the text of a JSON object member by member and turns it into a TestHooks, and names the
 * path where such text is kept. An absent member leaves its field at the struct's default, while
 * the first unfit one ends the parse with an error naming its key, so a caller gets a full set of
 * hooks or none. Neither function opens the hooks file.
 */
#include "test_hooks.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "pexa/win/state_folder.h"

namespace tessel_vuder::test_hooks {

std::expected<TestHooks, std::string> parse(std::string_view json_text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check refuses together with arrays and bare scalars.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("not a JSON object"));
  TestHooks hooks;
  if (auto it = doc.find(kTimeScaleKey); it != doc.end()) {
    // The type is tested first because get<double> throws on a string. Zero is refused here,
    // unlike in the millisecond members: 0.5 passes, 0 does not.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0) {
      return std::unexpected(std::string(kTimeScaleKey) + " must be a positive number");
    }
    hooks.time_scale = it->get<double>();
  }
  if (auto it = doc.find(kDrainTrackingKey); it != doc.end()) {
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0) {
      return std::unexpected(std::string(kDrainTrackingKey) + " must be a number of milliseconds");
    }
    hooks.drain_tracking_ms = it->get<double>();
  }
  for (auto [key, field] :
       {std::pair{kUpdateIntervalKey, &hooks.update_interval_ms},
        std::pair{kHoldRunForHandOffKey, &hooks.hold_run_for_hand_off_ms},
        std::pair{kHoldEndingForHandOffKey, &hooks.hold_ending_for_hand_off_ms},
        std::pair{kHoldHandOffSendKey, &hooks.hold_hand_off_send_ms},
        std::pair{kHoldHandOffAnswerKey, &hooks.hold_hand_off_answer_ms}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
      return std::unexpected(std::string(key) + " must be a number of milliseconds");
    *field = it->get<double>();
  }
  for (auto [key, field] : {std::pair{kFailTickRunKey, &hooks.fail_tick_run},
                            std::pair{kFailTickLoopKey, &hooks.fail_tick_loop}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    // A number written as 2.0 is refused too, since it is not stored as an integer.
    if (!it->is_number_integer() || it->get<long long>() < 1)
      return std::unexpected(std::string(key) + " must be a tick number from 1");
    *field = it->get<int>();
  }
  // Naming one of the two settles both: {"elevated": true} gives elevated true and admin false,
  // while naming neither leaves both unset.
  const bool has_token = doc.contains(kElevatedKey) || doc.contains(kAdminKey);
  for (auto [key, field] :
       {std::pair{kElevatedKey, &hooks.elevated}, std::pair{kAdminKey, &hooks.admin}}) {
    if (!has_token) break;
    auto it = doc.find(key);
    if (it == doc.end()) {
      *field = false;
    } else if (!it->is_boolean()) {
      return std::unexpected(std::string(key) + " must be true or false");
    } else {
      *field = it->get<bool>();
    }
  }
  return hooks;
}

std::optional<std::filesystem::path> file_path() {
  auto root = pexa::win::StandinRoot();
  if (!root) return std::nullopt;
  return *root / kFileName;
}

}  // namespace tessel_vuder::test_hooks
