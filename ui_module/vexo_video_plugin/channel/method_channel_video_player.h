/*
 * Carries the VideoPlayerPlatform contract over to the native player and hands back its answers
 * and events. A caller awaits create, reads "textureId" from the answer map and passes that id to
 * the calls that concern one player, up to dispose. The class declares no data members of its own,
 * so the id is what ties the calls about one player together.
 */
#pragma once

#include "vexo_video_plugin/channel/video_player_platform.h"

namespace vexo {

// The native video player reached over the method channel "vexoVideoPlayer"
// and the event channels "videoPlayer/videoEvents<id>" and
// "videoPlayer/extendEvents<id>", in the engine's standard method encoding.
// Uses the engine binding's messenger at each call. Engine thread.
class MethodChannelVideoPlayer : public VideoPlayerPlatform {
 public:
  // The create map of `dataSource`, as it is sent.
  static Json createArguments(const DataSource& dataSource);

  QCoro::Task<> init() override;
  // Keep dataSource alive until the task completes: a coroutine keeps a reference parameter as a
  // reference and does not copy the object behind it.
  QCoro::Task<Json> create(const DataSource& dataSource) override;
  QCoro::Task<> play(std::int64_t textureId) override;
  QCoro::Task<> pause(std::int64_t textureId) override;
  QCoro::Task<> seekTo(std::int64_t textureId, std::chrono::milliseconds location) override;
  QCoro::Task<std::chrono::milliseconds> getPosition(
      std::optional<std::int64_t> textureId) override;
  QCoro::Task<> setVolume(std::int64_t textureId, double volume) override;
  QCoro::Task<> setSpeedRate(std::int64_t textureId, std::optional<double> speed) override;
  QCoro::Task<> setMute(std::optional<std::int64_t> textureId, bool mute) override;
  QCoro::Task<> setLooping(std::int64_t textureId, bool looping) override;
  // The same lifetime rule holds for key and value. A temporary string lives long enough when the
  // task is awaited in the same full expression.
  QCoro::Task<> setOption(std::optional<std::int64_t> textureId, const std::string& key,
                          const std::string& value) override;
  QCoro::Task<std::string> getOption(std::int64_t textureId, const std::string& key) override;
  QCoro::Task<> setGlobalOption(const std::string& key, const std::string& value) override;
  QCoro::Task<std::string> getMetaData(std::int64_t textureId) override;
  QCoro::Task<bool> getCurrentVideoFrame(std::int64_t textureId,
                                         const std::string& filePath) override;
  QCoro::Task<> setBrightness(double percent) override;
  QCoro::Task<double> getWinCurrentBrightness() override;
  QCoro::Task<double> getCurrentVolumePercent() override;
  QCoro::Task<> setSystemVolume(double percent) override;
  QCoro::Task<> dispose(std::int64_t textureId) override;
  QCoro::Task<> releaseExtendChannel(std::int64_t textureId) override;
  // The answer tells null from false, so test has_value() before reading it; the landscape call
  // has no null.
  QCoro::Task<std::optional<bool>> setOrientationPortrait(
      std::optional<std::int64_t> textureId) override;
  QCoro::Task<bool> setOrientationLandscape(std::optional<std::int64_t> textureId) override;
  QCoro::Task<> setSystemBar(bool show) override;

  // The caller owns the returned subscription. Whatever the handlers capture by reference must
  // stay alive until the callbacks have stopped.
  std::unique_ptr<VideoEventSubscription> videoEventsFor(std::int64_t textureId,
                                                         VideoEventHandlers handlers) override;
  std::unique_ptr<VideoEventSubscription> extendEventsFor(std::int64_t textureId,
                                                          VideoEventHandlers handlers) override;
  QWidget* buildView(std::int64_t textureId, QWidget* parent) override;
};

}  // namespace vexo
