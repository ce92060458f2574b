/*
 * Turns a JSON script into a ScriptForm, checking field types on the way. The helpers below read
 * take a value and its dotted field name, and leave by throwing a Refusal at the first wrong type.
 * formOf catches it and hands back the reason, so no half-read form gets out; readScriptFile adds
 * opening, parsing and the error line.
 */
#include "engine_plugins/script_form.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace engine_plugins::script {
namespace {

// Why a script is refused: one field, and what it should have been.
struct Refusal {
  std::string why;
};

[[noreturn]] void refuse(const std::string& field, const char* wanted) {
  throw Refusal{"\"" + field + "\" is not " + wanted};
}

// Returns the reference it was given, so callers can loop over its items without a copy.
const Json& objectAt(const Json& value, const std::string& field) {
  if (!value.is_object()) refuse(field, "an object");
  return value;
}

// A missing key gives the fallback, but a key with another type, null included, refuses the
// script.
std::string textAt(const Json& owner, const char* key, const std::string& field,
                   std::string fallback) {
  const auto found = owner.find(key);
  if (found == owner.end()) return fallback;
  if (!found->is_string()) refuse(field + "." + key, "a text");
  return found->get<std::string>();
}

Failure failureAt(const Json& value, const std::string& field) {
  objectAt(value, field);
  return {textAt(value, "code", field, "error"), textAt(value, "message", field, "")};
}

Color colorAt(const Json& value) {
  // The order matters: the array and its size are checked before the parts, and each part's type
  // before its value, so the reads below can't fail or cut a number short.
  const bool isColor = value.is_array() && value.size() == 3 &&
                       std::all_of(value.begin(), value.end(), [](const Json& part) {
                         return part.is_number_unsigned() && part.get<std::uint64_t>() <= 255;
                       });
  if (!isColor) refuse("frameColor", "[r, g, b] of 0-255");
  return {value[0].get<std::uint8_t>(), value[1].get<std::uint8_t>(), value[2].get<std::uint8_t>()};
}

ScriptStep stepAt(const Json& item, const std::string& field) {
  objectAt(item, field);
  ScriptStep step;
  if (const auto after = item.find("after"); after != item.end()) {
    // Refuses negative numbers and fractions, so -5 and 1.5 both fail. A parsed 5 counts as
    // unsigned, but a Json built in code from a signed int does not.
    if (!after->is_number_unsigned()) refuse(field + ".after", "a count of milliseconds");
    step.after = std::chrono::milliseconds(after->get<std::int64_t>());
  }
  // The first key found wins, in the order error, extended, event. A step with none of them stays
  // an empty event map on the main channel.
  if (const auto error = item.find("error"); error != item.end()) {
    const Failure failure = failureAt(*error, field + ".error");
    step.channel = ScriptStep::Channel::mainError;
    step.errorCode = failure.code;
    step.errorMessage = failure.message;
  } else if (const auto extended = item.find("extended"); extended != item.end()) {
    step.channel = ScriptStep::Channel::extended;
    step.event = objectAt(*extended, field + ".extended");
  } else if (const auto event = item.find("event"); event != item.end()) {
    step.event = objectAt(*event, field + ".event");
  }
  return step;
}

ScriptForm read(const Json& json) {
  if (!json.is_object()) throw Refusal{"no JSON object"};
  ScriptForm form;
  if (const auto answers = json.find("answers"); answers != json.end()) {
    for (const auto& [method, value] : objectAt(*answers, "answers").items())
      form.answers[method] = value;
  }
  if (const auto failures = json.find("failures"); failures != json.end()) {
    for (const auto& [method, value] : objectAt(*failures, "failures").items())
      form.failures[method] = failureAt(value, "failures." + method);
  }
  if (const auto color = json.find("frameColor"); color != json.end()) {
    form.frameColor = colorAt(*color);
  }
  if (const auto players = json.find("players"); players != json.end()) {
    if (!players->is_array()) refuse("players", "a list");
    for (std::size_t p = 0; p < players->size(); ++p) {
      // Positions count from 0, so a bad delay in the third step of the first player is reported
      // as "players.0.2.after".
      const std::string field = "players." + std::to_string(p);
      const Json& list = (*players)[p];
      if (!list.is_array()) refuse(field, "a list");
      std::vector<ScriptStep> steps;
      for (std::size_t s = 0; s < list.size(); ++s)
        steps.push_back(stepAt(list[s], field + "." + std::to_string(s)));
      // An empty list is kept as a player without steps, so that later sequences still belong to
      // the right player.
      form.players.push_back(std::move(steps));
    }
  }
  if (const auto stats = json.find("statistics"); stats != json.end()) {
    // Only the object itself is checked; its values are kept as they stand.
    form.statistics = objectAt(*stats, "statistics");
  }
  return form;
}

}  // namespace

std::optional<ScriptForm> formOf(const Json& json, std::string& why) {
  try {
    return read(json);
  } catch (Refusal& refusal) {
    why = std::move(refusal.why);
    return std::nullopt;
  }
}

std::optional<ScriptForm> readScriptFile(const std::filesystem::path& path, std::string_view plugin,
                                         std::string_view fallback) {
  std::string why;
  std::optional<ScriptForm> form;
  if (std::ifstream in(path); !in) {
    why = "cannot be read";
  } else if (const Json json = Json::parse(in, nullptr, false); json.is_discarded()) {
    why = "no JSON";
  } else {
    form = formOf(json, why);
  }
  if (!form) {
    // A string_view need not end in a null character, so its length is passed along, as the int
    // that "%.*s" expects.
    std::fprintf(stderr, "%.*s: script %s: %s; unusable, %.*s\n", static_cast<int>(plugin.size()),
                 plugin.data(), path.c_str(), why.c_str(), static_cast<int>(fallback.size()),
                 fallback.data());
  }
  return form;
}

}  // namespace engine_plugins::script
