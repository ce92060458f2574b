#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_plugins/script_form.h"

namespace engine_plugins::video_player {

using script::Json;

class VideoPlayerPlugin;

// One call the UI module made on the player channel.
struct RecordedCall {
  std::string method;
  Json arguments;
};

using script::ScriptStep;

// What the scriptable player does: answers and failures per method, an event
// sequence per player (in creation order; players past the list use the last
// sequence), the colour a "firstFrame" paints the texture with, and the
// statistics sent at dispose. It records every call. Shared by the test that
// writes it and the plugin that plays it. Engine thread.
class VideoPlayerScript {
 public:
  // The script of a script file (engine_plugins/script_form.h: answers,
  // failures, players, frameColor, statistics). Null, with one line on
  // standard error, when the file is refused: the plugin then plays for real.
  static std::shared_ptr<VideoPlayerScript> fromFile(const std::filesystem::path& path);

  // The answer to `method` instead of the player's own.
  void answer(const std::string& method, Json value) { m_answers[method] = std::move(value); }
  // `method` fails with this error.
  void fail(const std::string& method, std::string code, std::string message = {});
  void clearAnswer(const std::string& method);
  void addPlayerSequence(std::vector<ScriptStep> steps) { m_sequences.push_back(std::move(steps)); }
  void setFrameColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) { m_color = {r, g, b}; }
  void setStatistics(Json values) { m_statistics = std::move(values); }

  const std::vector<RecordedCall>& calls() const { return m_calls; }
  // The calls of one method, in order.
  std::vector<RecordedCall> callsOf(const std::string& method) const;
  // The method names in call order.
  std::vector<std::string> methods() const;
  void clearCalls() { m_calls.clear(); }

  // Sends at once (through the event loop) to the player with this texture
  // id; false when there is no such live player or no plugin plays the script.
  bool emitEvent(std::int64_t textureId, const Json& event);
  bool emitError(std::int64_t textureId, const std::string& code, const std::string& message = {});
  bool emitExtendEvent(std::int64_t textureId, const Json& event);

  // Used by the plugin.
  using Failure = script::Failure;
  using Color = script::Color;
  void record(RecordedCall call) { m_calls.push_back(std::move(call)); }
  const Json* answerFor(const std::string& method) const;
  const Failure* failureFor(const std::string& method) const;
  const std::vector<ScriptStep>* sequenceFor(std::size_t playerIndex) const;
  Color frameColor() const { return m_color; }
  const Json& statistics() const { return m_statistics; }
  void attach(VideoPlayerPlugin* plugin) { m_plugin = plugin; }
  void detach(VideoPlayerPlugin* plugin) {
    if (m_plugin == plugin) m_plugin = nullptr;
  }

 private:
  std::map<std::string, Json> m_answers;
  std::map<std::string, Failure> m_failures;
  std::vector<std::vector<ScriptStep>> m_sequences;
  Color m_color{255, 0, 0};
  Json m_statistics = Json::object();
  std::vector<RecordedCall> m_calls;
  VideoPlayerPlugin* m_plugin = nullptr;
};

}  // namespace engine_plugins::video_player
