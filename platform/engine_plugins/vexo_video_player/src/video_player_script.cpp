#include "vexo_video_player/video_player_script.h"

#include <cstdio>
#include <fstream>

#include "video_player_plugin_impl.h"

namespace engine_plugins::video_player {
namespace {

std::vector<ScriptStep> stepsOf(const Json& list) {
  std::vector<ScriptStep> steps;
  if (!list.is_array()) return steps;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    ScriptStep step;
    step.after = std::chrono::milliseconds(item.value("after", 0));
    if (item.contains("error")) {
      step.channel = ScriptStep::Channel::mainError;
      step.errorCode = item["error"].value("code", "error");
      step.errorMessage = item["error"].value("message", "");
    } else if (item.contains("extended")) {
      step.channel = ScriptStep::Channel::extended;
      step.event = item["extended"];
    } else {
      step.event = item.value("event", Json::object());
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace

std::shared_ptr<VideoPlayerScript> VideoPlayerScript::fromJson(const Json& script) {
  auto result = std::make_shared<VideoPlayerScript>();
  if (!script.is_object()) return result;
  if (const auto answers = script.find("answers");
      answers != script.end() && answers->is_object()) {
    for (const auto& [method, value] : answers->items()) result->answer(method, value);
  }
  if (const auto failures = script.find("failures");
      failures != script.end() && failures->is_object()) {
    for (const auto& [method, value] : failures->items()) {
      result->fail(method, value.value("code", "error"), value.value("message", ""));
    }
  }
  if (const auto players = script.find("players"); players != script.end() && players->is_array()) {
    for (const auto& list : *players) result->addPlayerSequence(stepsOf(list));
  }
  if (const auto color = script.find("frameColor");
      color != script.end() && color->is_array() && color->size() == 3) {
    result->setFrameColor((*color)[0].get<std::uint8_t>(), (*color)[1].get<std::uint8_t>(),
                          (*color)[2].get<std::uint8_t>());
  }
  if (const auto stats = script.find("statistics"); stats != script.end() && stats->is_object()) {
    result->setStatistics(*stats);
  }
  return result;
}

std::shared_ptr<VideoPlayerScript> VideoPlayerScript::fromFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "vexo_video_player: cannot read script %s\n", path.c_str());
    return nullptr;
  }
  const Json script = Json::parse(in, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::fprintf(stderr, "vexo_video_player: script %s is no JSON object\n", path.c_str());
    return nullptr;
  }
  // A field of the wrong type makes the whole script as unusable as text
  // that is no JSON.
  try {
    return fromJson(script);
  } catch (const Json::exception& error) {
    std::fprintf(stderr, "vexo_video_player: script %s has a field of the wrong type: %s\n",
                 path.c_str(), error.what());
    return nullptr;
  }
}

void VideoPlayerScript::fail(const std::string& method, std::string code, std::string message) {
  m_failures[method] = Failure{std::move(code), std::move(message)};
}

void VideoPlayerScript::clearAnswer(const std::string& method) {
  m_answers.erase(method);
  m_failures.erase(method);
}

std::vector<RecordedCall> VideoPlayerScript::callsOf(const std::string& method) const {
  std::vector<RecordedCall> calls;
  for (const auto& call : m_calls) {
    if (call.method == method) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> VideoPlayerScript::methods() const {
  std::vector<std::string> names;
  for (const auto& call : m_calls) names.push_back(call.method);
  return names;
}

const Json* VideoPlayerScript::answerFor(const std::string& method) const {
  const auto it = m_answers.find(method);
  return it == m_answers.end() ? nullptr : &it->second;
}

const VideoPlayerScript::Failure* VideoPlayerScript::failureFor(const std::string& method) const {
  const auto it = m_failures.find(method);
  return it == m_failures.end() ? nullptr : &it->second;
}

const std::vector<ScriptStep>* VideoPlayerScript::sequenceFor(std::size_t playerIndex) const {
  if (m_sequences.empty()) return nullptr;
  return &m_sequences[std::min(playerIndex, m_sequences.size() - 1)];
}

namespace {

bool deliverTo(VideoPlayerPlugin* plugin, std::int64_t textureId, ScriptStep step) {
  if (!plugin || !plugin->livePlayer(textureId)) return false;
  plugin->deliver(textureId, step);
  return true;
}

}  // namespace

bool VideoPlayerScript::emitEvent(std::int64_t textureId, const Json& event) {
  return deliverTo(m_plugin, textureId, ScriptStep{{}, ScriptStep::Channel::main, event, {}, {}});
}

bool VideoPlayerScript::emitError(std::int64_t textureId, const std::string& code,
                                  const std::string& message) {
  return deliverTo(m_plugin, textureId,
                   ScriptStep{{}, ScriptStep::Channel::mainError, Json::object(), code, message});
}

bool VideoPlayerScript::emitExtendEvent(std::int64_t textureId, const Json& event) {
  return deliverTo(m_plugin, textureId,
                   ScriptStep{{}, ScriptStep::Channel::extended, event, {}, {}});
}

}  // namespace engine_plugins::video_player
