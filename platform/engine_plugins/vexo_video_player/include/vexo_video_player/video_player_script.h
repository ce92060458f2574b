#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace engine_plugins::video_player {

using Json = nlohmann::ordered_json;

class VideoPlayerPlugin;

// One call the UI module made on the player channel.
struct RecordedCall {
  std::string method;
  Json arguments;
};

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

// What the scriptable player does: answers and failures per method, an event
// sequence per player (in creation order; players past the list use the last
// sequence), the colour a "firstFrame" paints the texture with, and the
// statistics sent at dispose. It records every call. Shared by the test that
// writes it and the plugin that plays it. Engine thread.
class VideoPlayerScript {
 public:
  // Reads a script from JSON:
  // {"answers": {method: value}, "failures": {method: {"code", "message"}},
  //  "players": [[{"after": ms, "event": {...}} | {"after": ms, "error":
  //  {"code", "message"}} | {"after": ms, "extended": {...}}, ...], ...],
  //  "frameColor": [r, g, b], "statistics": {key: text}}.
  static std::shared_ptr<VideoPlayerScript> fromJson(const Json& script);
  // Null (and the reason on standard error) when the file cannot be read.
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
  struct Failure {
    std::string code;
    std::string message;
  };
  struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
  };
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
