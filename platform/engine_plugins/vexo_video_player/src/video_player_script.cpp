/*
 * Holds what a scripted player is to do, and the calls it received. The plugin records each call
 * here, then asks for a failure, an answer or a new player's event sequence. The emit methods go
 * the other way, through the attached plugin to a live player.
 */
#include "vexo_video_player/video_player_script.h"

#include <utility>

#include "video_player_plugin_impl.h"

namespace engine_plugins::video_player {

std::shared_ptr<VideoPlayerScript> VideoPlayerScript::fromFile(const std::filesystem::path& path) {
  auto form = script::readScriptFile(path, "vexo_video_player", "playing for real");
  // Null tells the caller to go on without a script.
  if (!form) return nullptr;
  auto result = std::make_shared<VideoPlayerScript>();
  result->m_answers = std::move(form->answers);
  result->m_failures = std::move(form->failures);
  result->m_sequences = std::move(form->players);
  if (form->frameColor) result->m_color = *form->frameColor;
  if (form->statistics) result->m_statistics = std::move(*form->statistics);
  return result;
}

// Replaces an earlier failure of the method and wins over a scripted answer, since the plugin asks
// for failures first.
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

// Points into the map: valid until the method's entry is erased.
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
  // Players beyond the last sequence repeat it: with two sequences, indices 0, 1, 2 and 5 get 0,
  // 1, 1 and 1. The empty check above keeps size() - 1 from wrapping round.
  return &m_sequences[std::min(playerIndex, m_sequences.size() - 1)];
}

namespace {

// False means that no plugin is attached or the player is unknown or released. True says only that
// a live player was found, not that anyone listened.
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
