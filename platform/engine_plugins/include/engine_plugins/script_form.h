#pragma once

// The script form the engine plugin stand-ins follow instead of their real
// backend (tests, scripted host runs), read from a JSON file named by the
// stand-in's environment variable:
//   {"answers": {method: value},
//    "failures": {method: {"code": text, "message": text}},
//    "frameColor": [r, g, b],
//    "players": [[{"after": ms, "event": {...}}
//                 | {"after": ms, "error": {"code": text, "message": text}}
//                 | {"after": ms, "extended": {...}}, ...], ...],
//    "statistics": {key: text}}
// Every field may be left out; each stand-in uses the fields it has (the web
// view has no players and no statistics). One reader for both stand-ins, so
// that they refuse the same files.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_plugins/script_parts.h"

namespace engine_plugins::script {

using Json = nlohmann::ordered_json;

// One step of a player's scripted event sequence, sent `after` the previous
// step on the engine clock: an event map on the main channel, an error on the
// main channel, or an event map on the extended channel.
struct ScriptStep {
  enum class Channel { main, mainError, extended };
  std::chrono::milliseconds after{0};
  Channel channel = Channel::main;
  Json event = Json::object();
  std::string errorCode;
  std::string errorMessage;
};

struct ScriptForm {
  std::map<std::string, Json> answers;
  // A failure without "code" fails with "error".
  std::map<std::string, Failure> failures;
  std::optional<Color> frameColor;
  // One event sequence per player, in creation order.
  std::vector<std::vector<ScriptStep>> players;
  std::optional<Json> statistics;
};

// The form `json` holds, or null with `why` set when it is no object or one
// of its fields has the wrong type. Other fields are let be.
std::optional<ScriptForm> formOf(const Json& json, std::string& why);

// The form in the file at `path`. Null when the file cannot be read, holds no
// JSON object or has a field of the wrong type: the plugin `plugin` then says
// so in one line on standard error, ending "unusable, <fallback>" (what it
// does instead), and goes on without a script.
std::optional<ScriptForm> readScriptFile(const std::filesystem::path& path, std::string_view plugin,
                                         std::string_view fallback);

}  // namespace engine_plugins::script
