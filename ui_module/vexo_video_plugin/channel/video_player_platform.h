#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tulo/ui/method_channel.h"
#include "vexo_video_plugin/channel/json.h"
#include "vexo_video_plugin/channel/video_event.h"

class QWidget;

namespace vexo {

// A live subscription to one of a player's event channels. cancel() stops
// the callbacks at once and completes when the cancellation is done. Engine
// thread.
class VideoEventSubscription {
 public:
  virtual ~VideoEventSubscription() = default;
  virtual QCoro::Task<> cancel() = 0;
};

// Receivers of a player's decoded events; errors of the channel and events
// that fail to decode arrive as platform exceptions.
struct VideoEventHandlers {
  std::function<void(const VideoEvent& event)> onEvent;
  std::function<void(const tulo::ui::PlatformException& error)> onError;
};

// The contract of the native video player: its methods and its two event
// channels per player. One process-wide instance (instance()); every
// operation answers asynchronously with the native result and fails with the
// native error. Engine thread.
class VideoPlayerPlatform {
 public:
  virtual ~VideoPlayerPlatform() = default;

  // The instance in force: a MethodChannelVideoPlayer created on first use,
  // unless a test installed another with ScopedVideoPlayerPlatform.
  static VideoPlayerPlatform& instance();

  virtual QCoro::Task<> init() = 0;
  // The native answer map; its "textureId" names the new player.
  virtual QCoro::Task<Json> create(const DataSource& dataSource) = 0;
  virtual QCoro::Task<> play(std::int64_t textureId) = 0;
  virtual QCoro::Task<> pause(std::int64_t textureId) = 0;
  virtual QCoro::Task<> seekTo(std::int64_t textureId, std::chrono::milliseconds location) = 0;
  // Zero without a call when there is no texture id.
  virtual QCoro::Task<std::chrono::milliseconds> getPosition(
      std::optional<std::int64_t> textureId) = 0;
  virtual QCoro::Task<> setVolume(std::int64_t textureId, double volume) = 0;
  virtual QCoro::Task<> setSpeedRate(std::int64_t textureId, std::optional<double> speed) = 0;
  virtual QCoro::Task<> setMute(std::optional<std::int64_t> textureId, bool mute) = 0;
  virtual QCoro::Task<> setLooping(std::int64_t textureId, bool looping) = 0;
  virtual QCoro::Task<> setOption(std::optional<std::int64_t> textureId, const std::string& key,
                                  const std::string& value) = 0;
  virtual QCoro::Task<std::string> getOption(std::int64_t textureId, const std::string& key) = 0;
  virtual QCoro::Task<> setGlobalOption(const std::string& key, const std::string& value) = 0;
  virtual QCoro::Task<std::string> getMetaData(std::int64_t textureId) = 0;
  virtual QCoro::Task<bool> getCurrentVideoFrame(std::int64_t textureId,
                                                 const std::string& filePath) = 0;
  virtual QCoro::Task<> setBrightness(double percent) = 0;
  virtual QCoro::Task<double> getWinCurrentBrightness() = 0;
  virtual QCoro::Task<double> getCurrentVolumePercent() = 0;
  virtual QCoro::Task<> setSystemVolume(double percent) = 0;
  virtual QCoro::Task<> dispose(std::int64_t textureId) = 0;
  virtual QCoro::Task<> releaseExtendChannel(std::int64_t textureId) = 0;
  // Desktop: nothing is sent, null (portrait) or false (landscape).
  virtual QCoro::Task<std::optional<bool>> setOrientationPortrait(
      std::optional<std::int64_t> textureId) = 0;
  virtual QCoro::Task<bool> setOrientationLandscape(std::optional<std::int64_t> textureId) = 0;
  // iOS only; does nothing elsewhere.
  virtual QCoro::Task<> setSystemBar(bool show) = 0;

  virtual std::unique_ptr<VideoEventSubscription> videoEventsFor(std::int64_t textureId,
                                                                 VideoEventHandlers handlers) = 0;
  virtual std::unique_ptr<VideoEventSubscription> extendEventsFor(std::int64_t textureId,
                                                                  VideoEventHandlers handlers) = 0;
  // The view showing the player's texture.
  virtual QWidget* buildView(std::int64_t textureId, QWidget* parent) = 0;
};

// Makes `platform` the instance for its lifetime (tests); nests.
class ScopedVideoPlayerPlatform {
 public:
  explicit ScopedVideoPlayerPlatform(VideoPlayerPlatform& platform);
  ~ScopedVideoPlayerPlatform();
  ScopedVideoPlayerPlatform(const ScopedVideoPlayerPlatform&) = delete;
  ScopedVideoPlayerPlatform& operator=(const ScopedVideoPlayerPlatform&) = delete;

 private:
  VideoPlayerPlatform* m_previous;
};

}  // namespace vexo
