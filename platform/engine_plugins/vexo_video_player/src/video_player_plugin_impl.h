#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpv_backend.h"
#include "player_backend.h"
#include "tulo/clock.h"
#include "tulo/event_channel.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "vexo_video_player/video_player_script.h"

namespace engine_plugins::video_player {

namespace internal {

// One native player: its texture, its two event channels, its options and
// its backend. Main-channel events sent before the UI module listens wait
// for the listener. Engine thread.
class Player : public PlayerHost {
 public:
  Player(tulo::BinaryMessenger& messenger, tulo::TextureRegistrar* textures, std::int64_t textureId,
         std::shared_ptr<tulo::PixelBufferTexture> texture);
  ~Player() override;

  std::int64_t textureId() const { return m_textureId; }
  void setBackend(std::unique_ptr<PlayerBackend> backend) { m_backend = std::move(backend); }
  PlayerBackend* backend() const { return m_backend.get(); }
  bool released() const { return !m_backend; }

  std::map<std::string, std::string>& options() { return m_options; }
  // The statistics texts sent with the extended "onStat" at dispose.
  Json statistics() const;
  // Sends the final statistics, then drops the backend, the texture and the
  // main channel; the extended channel stays until it is released.
  void release();
  void releaseExtendChannel();

  void sendEvent(const Json& event) override;
  void sendError(const std::string& code, const std::string& message) override;
  void sendExtendEvent(const Json& event) override;
  void showFrame(const QImage& frame) override;
  std::shared_ptr<tulo::PixelBufferTexture> texture() const override { return m_texture; }
  void frameSwapped() override;

 private:
  void listenMain(std::unique_ptr<tulo::EventSink> sink);

  tulo::BinaryMessenger& m_messenger;
  tulo::TextureRegistrar* m_textures;
  std::int64_t m_textureId;
  std::shared_ptr<tulo::PixelBufferTexture> m_texture;
  std::string m_mainName;
  std::string m_extendName;
  std::unique_ptr<tulo::EventSink> m_mainSink;
  std::unique_ptr<tulo::EventSink> m_extendSink;
  std::vector<std::function<void(tulo::EventSink&)>> m_pendingMain;
  bool m_started = false;
  std::unique_ptr<PlayerBackend> m_backend;
  std::map<std::string, std::string> m_options;
  // Buffering seen on the main channel: stalls and their total time.
  int m_stalls = 0;
  std::chrono::milliseconds m_stalledFor{0};
  std::optional<tulo::Clock::TimePoint> m_stallStart;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A call's failure, answered as the channel error `code`.
struct CallError {
  std::string code;
  std::string message;
};

}  // namespace internal

// The plugin object: answers "vexoVideoPlayer" from two tables, the calls
// that need no player and the calls on one player by "textureId". With a
// script, every call is recorded and may get the script's answer or failure.
// Engine thread.
class VideoPlayerPlugin : public tulo::Plugin {
 public:
  VideoPlayerPlugin(tulo::PluginRegistrar& registrar, std::shared_ptr<VideoPlayerScript> script);
  ~VideoPlayerPlugin() override;

  // For the script's immediate events; null for an unknown or released player.
  internal::Player* livePlayer(std::int64_t textureId);
  void deliver(std::int64_t textureId, const ScriptStep& step);

  using GlobalHandler = std::function<Json(VideoPlayerPlugin&, const Json& args)>;
  using PlayerHandler =
      std::function<Json(VideoPlayerPlugin&, internal::Player&, const Json& args)>;

  Json create(const Json& args);
  Json dispose(internal::Player& player);
  Json releaseExtendChannel(internal::Player& player);

  double brightness = 1.0;
  double systemVolume = 0.5;
  std::map<std::string, std::string> globalOptions;

 private:
  void handle(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);
  Json run(const std::string& method, const Json& args, bool& known);

  tulo::MethodChannel m_channel;
  tulo::BinaryMessenger& m_messenger;
  tulo::TextureRegistrar* m_textures;
  std::shared_ptr<VideoPlayerScript> m_script;
  std::map<std::int64_t, std::unique_ptr<internal::Player>> m_players;
  // The first real player's libmpv, set up while the UI module starts.
  std::unique_ptr<internal::MpvWarmup> m_warmup;
  std::int64_t m_nextId = 1;
  std::size_t m_created = 0;
};

}  // namespace engine_plugins::video_player
