#pragma once

#include <memory>
#include <vector>

#include "player_backend.h"
#include "tulo/clock.h"

namespace engine_plugins::video_player::internal {

// The scriptable backend: plays its event sequence on the engine clock once
// the main channel is listened to, keeps the position of the last seek, and
// paints the texture in the script's colour on every "firstFrame" it sends.
// Engine thread.
class ScriptedBackend : public PlayerBackend {
 public:
  ScriptedBackend(PlayerHost& host, std::vector<ScriptStep> steps, VideoPlayerScript::Color color,
                  Json statistics);

  // Sends one step now.
  void deliver(const ScriptStep& step);

  void start() override;
  void play() override {}
  void pause() override {}
  void seekTo(std::chrono::milliseconds location) override { m_position = location; }
  std::chrono::milliseconds position() override { return m_position; }
  void setVolume(double) override {}
  void setSpeed(double) override {}
  void setMute(bool) override {}
  void setLooping(bool) override {}
  void applyOption(const std::string&, const std::string&) override {}
  std::optional<std::string> readOption(const std::string&) override { return std::nullopt; }
  std::string metaData() override { return "{}"; }
  bool saveFrame(const std::string&) override { return true; }
  Json statistics() override { return m_statistics; }

 private:
  PlayerHost& m_host;
  std::vector<ScriptStep> m_steps;
  VideoPlayerScript::Color m_color;
  Json m_statistics;
  std::chrono::milliseconds m_position{0};
  std::vector<tulo::Timer> m_timers;
};

}  // namespace engine_plugins::video_player::internal
