#pragma once

#include <QImage>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vexo_video_player/video_player_script.h"

namespace tulo {
class PixelBufferTexture;
}

namespace engine_plugins::video_player::internal {

// What a player's backend reaches: the player's event channels and texture.
// Engine thread, except where a member says otherwise.
class PlayerHost {
 public:
  virtual ~PlayerHost() = default;
  // An event map (with "event") on the main channel.
  virtual void sendEvent(const Json& event) = 0;
  // An error on the main channel.
  virtual void sendError(const std::string& code, const std::string& message) = 0;
  virtual void sendExtendEvent(const Json& event) = 0;
  // Hands a frame to the player's texture.
  virtual void showFrame(const QImage& frame) = 0;
  // The player's texture, for a backend that hands frames over from a
  // thread of its own (swapFrame, then frameSwapped); null without one.
  virtual std::shared_ptr<tulo::PixelBufferTexture> texture() const = 0;
  // Any thread: a new frame was swapped into texture(); its views repaint.
  virtual void frameSwapped() = 0;
};

// The playing part of one native player: scripted or real. Options are kept
// by the player; the backend sees each one and may answer read-only ones.
// Engine thread.
class PlayerBackend {
 public:
  virtual ~PlayerBackend() = default;
  // The UI module listens on the main channel for the first time.
  virtual void start() {}
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seekTo(std::chrono::milliseconds location) = 0;
  virtual std::chrono::milliseconds position() = 0;
  virtual void setVolume(double volume) = 0;
  virtual void setSpeed(double speed) = 0;
  virtual void setMute(bool mute) = 0;
  virtual void setLooping(bool looping) = 0;
  virtual void applyOption(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> readOption(const std::string& key) = 0;
  virtual std::string metaData() = 0;
  virtual bool saveFrame(const std::string& path) = 0;
  // Statistics of its own (texts), merged into the ones sent at dispose.
  virtual Json statistics() { return Json::object(); }
};

}  // namespace engine_plugins::video_player::internal
