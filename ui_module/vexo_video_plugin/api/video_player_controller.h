#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tulo/clock.h"
#include "vexo_video_plugin/api/completer.h"
#include "vexo_video_plugin/api/video_player_value.h"
#include "vexo_video_plugin/api/video_state_event.h"
#include "vexo_video_plugin/channel/video_player_platform.h"

namespace vexo {

// One native player: creates it on the player channel, keeps its state in a
// VideoPlayerValue (notifying listeners on every change), turns its channel
// events into named player events on a broadcast stream, reads the position
// every 300 ms while playing and releases the player on dispose. Made through
// the named constructors and shared: running operations keep it alive. Timers
// run on the engine clock. Engine thread.
class VideoPlayerController : public std::enable_shared_from_this<VideoPlayerController> {
  struct Tag {};

 public:
  using Duration = std::chrono::milliseconds;
  using Headers = std::map<std::string, std::string>;
  using ListenerId = std::uint64_t;

  static constexpr Duration kProgressInterval{300};
  static constexpr Duration kCancelBound{300};
  static constexpr Duration kExtendReleaseDelay{1000};

  static std::shared_ptr<VideoPlayerController> asset(std::string name);
  static std::shared_ptr<VideoPlayerController> network(std::string address,
                                                        std::optional<Headers> headers = {});
  // On Windows the path as it is; elsewhere "file://" and the path ("" for an
  // empty path).
  static std::shared_ptr<VideoPlayerController> file(const std::string& path);
  // For the video-parse mode: no data source.
  static std::shared_ptr<VideoPlayerController> vps();

  VideoPlayerController(Tag, std::optional<std::string> dataSource, DataSourceType type,
                        std::optional<Headers> headers);
  ~VideoPlayerController();
  VideoPlayerController(const VideoPlayerController&) = delete;
  VideoPlayerController& operator=(const VideoPlayerController&) = delete;

  const VideoPlayerValue& value() const { return m_value; }
  // Stores the value, notifies the listeners and sends "onPlayerValueUpdate".
  void setValue(VideoPlayerValue value);
  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);

  std::optional<std::int64_t> textureId() const { return m_textureId; }
  const std::optional<std::string>& dataSource() const { return m_dataSource; }
  DataSourceType dataSourceType() const { return m_dataSourceType; }
  const std::optional<Headers>& httpHeaders() const { return m_httpHeaders; }
  bool isDisposed() const { return m_isDisposed; }

  // Creates the native player and completes once it is initialised (or has
  // reported an error first). A failing "create", or a failing metadata read
  // while the player reports itself initialised, fails it.
  QCoro::Task<> initialize();
  // Does nothing once disposed.
  QCoro::Task<> play();
  QCoro::Task<> pause();
  // Clamped to 0..duration; needs an initialised, live player.
  QCoro::Task<> seekTo(Duration position);
  // The native position; none once disposed.
  QCoro::Task<std::optional<Duration>> position();
  // The native metadata JSON; none once disposed.
  QCoro::Task<std::optional<std::string>> metaData();
  // Clamped to 0.0..1.0.
  QCoro::Task<> setVolume(double volume);
  QCoro::Task<> setSpeed(VideoPlaySpeed speed);
  QCoro::Task<> setLooping();
  QCoro::Task<> updateConfig(VideoSource videoSource);
  // Unmutes: the video source's mute flag becomes false, "onUnMute" is sent,
  // then "setMute" false. Fails without a video source.
  QCoro::Task<> mute();
  QCoro::Task<> selectSubtitles(int index);
  QCoro::Task<> enablePreciseSeek(bool enable);
  void enterFullScreen();
  void exitFullScreen();
  QCoro::Task<std::optional<bool>> setOrientationPortrait();
  QCoro::Task<bool> setOrientationLandscape();

  VideoEventStream::Subscription addVideoEventListener(VideoEventStream::Listener listener,
                                                       VideoEventStream::OnDone onDone = {});
  // Adds the event to the stream unless the stream is closed.
  void sendEvent(const VideoStateEvent& event);

  // Releases the native player once.
  QCoro::Task<> dispose();

  // The native player reported an error before it initialised and has not
  // initialised since: play, pause and seeks still reach it, which may open
  // the stream again.
  bool failedBeforeInitialised() const { return m_failedUninitialised && !m_isDisposed; }

 private:
  VideoPlayerPlatform& platform() const { return VideoPlayerPlatform::instance(); }
  bool isLive() const { return m_value.initialized() && !m_isDisposed; }
  // The native player that a call of `method` may use: none when the player
  // is not live, or while a retry releases the earlier player and the next
  // one is not made yet (the call is dropped then, with a log line).
  std::optional<std::int64_t> liveTexture(std::string_view method) const;
  // The native player that play, pause or a seek goes to: the live one, or
  // one that failed before it initialised.
  std::optional<std::int64_t> commandTexture(std::string_view method) const;
  DataSource buildDataSource() const;
  void send(const char* name);
  void send(const char* name, EventData data);
  void endInitialisationWait();

  void onEvent(const VideoEvent& event);
  void onError(const tulo::ui::PlatformException& error);
  void onExtendEvent(const VideoEvent& event);
  QCoro::Task<> onInitialized(VideoEvent event);
  void releaseExtendChannel();
  QCoro::Task<> releaseEarlierPlayer();

  QCoro::Task<> applyPlayPause();
  QCoro::Task<> applyLooping();
  QCoro::Task<> applyVolume();
  QCoro::Task<> applyMute();
  QCoro::Task<> applySpeed();
  QCoro::Task<> applyStartPosition();
  void startProgressTimer();
  void stopProgressTimer();
  QCoro::Task<> progressTick();

  VideoPlayerValue m_value;
  std::map<ListenerId, std::function<void()>> m_listeners;
  ListenerId m_nextListener = 1;
  std::optional<std::int64_t> m_textureId;
  std::optional<std::string> m_dataSource;
  DataSourceType m_dataSourceType;
  std::optional<Headers> m_httpHeaders;
  tulo::Timer m_progressTimer;
  tulo::Timer m_extendReleaseTimer;
  bool m_isDisposed = false;
  // Completes with whether "create" succeeded.
  std::optional<internal::Completer<bool>> m_creatingCompleter;
  std::optional<internal::Completer<bool>> m_initialisationWait;
  // Why the "initialized" step failed; initialize() rethrows it.
  std::exception_ptr m_initialisationError;
  std::unique_ptr<VideoEventSubscription> m_eventSubscription;
  std::unique_ptr<VideoEventSubscription> m_extendSubscription;
  VideoEventStream m_eventStream;
  bool m_isSettled = false;
  bool m_extendReleased = false;
  // An "onError" came before "initialized".
  bool m_failedUninitialised = false;
};

}  // namespace vexo
