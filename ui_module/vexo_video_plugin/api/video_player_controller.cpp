/*
 * Drives a native player through the platform channel and mirrors its state in m_value.
 * initialize() creates the player, subscribes to its events and waits until an event, an error or
 * dispose() ends the wait; onInitialized then fills in the value and applies the stored settings.
 * Most commands first replace the value through setValue, which tells listeners and the event
 * stream, and then make the native call if there is a player to take it. A dispose can run while a
 * coroutine is suspended, so the longer ones check m_isDisposed again after waiting.
 */
#include "vexo_video_plugin/api/video_player_controller.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

namespace ev = player_events;
using Duration = VideoPlayerController::Duration;

// Each range becomes a two-number array in Duration's own unit: ranges 0 to 5 and 8 to 9 give
// [[0,5],[8,9]].
Json rangesJson(const std::vector<DurationRange>& ranges) {
  Json list = Json::array();
  for (const auto& range : ranges) list.push_back({range.start.count(), range.end.count()});
  return list;
}

// A missing key gives JSON null, so callers can forward or type-check the result without handling
// an exception.
Json entryOf(const Json& raw, const char* key) {
  const auto it = raw.find(key);
  return it == raw.end() ? Json(nullptr) : *it;
}

// Cancels `subscription` and then completes `done` with true.
QCoro::Task<> cancelAndSignal(std::unique_ptr<VideoEventSubscription> subscription,
                              internal::Completer<bool> done) {
  try {
    co_await subscription->cancel();
  } catch (...) {
    // Signalled on failure too, so that cancelWithin does not sit out its whole bound for a
    // cancellation that has already failed.
    done.complete(true);
    throw;
  }
  done.complete(true);
}

// Cancels `subscription`, waiting at most `bound` on the engine clock.
// Whether it finished in time.
QCoro::Task<bool> cancelWithin(std::unique_ptr<VideoEventSubscription> subscription,
                               Duration bound) {
  internal::Completer<bool> done;
  // The spawned task owns the subscription, so a cancellation slower than the bound carries on
  // after cancelWithin has returned false.
  tulo::spawn(cancelAndSignal(std::move(subscription), done));
  const tulo::Timer timer =
      tulo::Timer::singleShot(bound, [done]() mutable { done.complete(false); });
  co_return co_await done;
}

// Takes the subscription by value so that the spawned coroutine owns it until the cancel ends.
// Null is accepted, since the member may already have been moved out.
QCoro::Task<> cancelDetached(std::unique_ptr<VideoEventSubscription> subscription) {
  if (subscription) co_await subscription->cancel();
}

}  // namespace

// Like the other factories it goes through make_shared: the methods call shared_from_this, which
// needs an owning shared_ptr.
std::shared_ptr<VideoPlayerController> VideoPlayerController::asset(std::string name) {
  return std::make_shared<VideoPlayerController>(Tag{}, std::move(name), DataSourceType::asset,
                                                 std::nullopt);
}

std::shared_ptr<VideoPlayerController> VideoPlayerController::network(
    std::string address, std::optional<Headers> headers) {
  return std::make_shared<VideoPlayerController>(Tag{}, std::move(address), DataSourceType::network,
                                                 std::move(headers));
}

std::shared_ptr<VideoPlayerController> VideoPlayerController::file(const std::string& path) {
  std::string source = path;
  if (tulo::currentPlatform() != tulo::Platform::Windows && !path.empty())
    source = "file://" + path;
  return std::make_shared<VideoPlayerController>(Tag{}, std::move(source), DataSourceType::file,
                                                 std::nullopt);
}

std::shared_ptr<VideoPlayerController> VideoPlayerController::vps() {
  return std::make_shared<VideoPlayerController>(Tag{}, std::nullopt, DataSourceType::tavo,
                                                 std::nullopt);
}

VideoPlayerController::VideoPlayerController(Tag, std::optional<std::string> dataSource,
                                             DataSourceType type, std::optional<Headers> headers)
    : m_dataSource(std::move(dataSource)),
      m_dataSourceType(type),
      m_httpHeaders(std::move(headers)) {}

VideoPlayerController::~VideoPlayerController() = default;

// The new value is stored before anyone is told, so listeners that read it back see the new state.
// Listeners run first, then the stream gets the whole value.
void VideoPlayerController::setValue(VideoPlayerValue value) {
  m_value = std::move(value);
  // A copy: a listener may add or remove listeners.
  const auto listeners = m_listeners;
  for (const auto& [id, listener] : listeners) {
    // Skips a listener that an earlier one removed during this round; one added during the round
    // first hears the next change.
    if (m_listeners.contains(id)) listener();
  }
  send(ev::kOnPlayerValueUpdate, EventData{{ev::kValue, m_value}});
}

VideoPlayerController::ListenerId VideoPlayerController::addListener(
    std::function<void()> listener) {
  const ListenerId id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void VideoPlayerController::removeListener(ListenerId id) {
  m_listeners.erase(id);
}

void VideoPlayerController::send(const char* name) {
  sendEvent({name, std::nullopt});
}

void VideoPlayerController::send(const char* name, EventData data) {
  sendEvent({name, std::move(data)});
}

void VideoPlayerController::sendEvent(const VideoStateEvent& event) {
  m_eventStream.add(event);
}

VideoEventStream::Subscription VideoPlayerController::addVideoEventListener(
    VideoEventStream::Listener listener, VideoEventStream::OnDone onDone) {
  return m_eventStream.listen(std::move(listener), std::move(onDone));
}

// Collects what the native create call needs. The address goes into asset or uri depending on the
// type, and headers are passed for network sources only.
DataSource VideoPlayerController::buildDataSource() const {
  DataSource source;
  source.sourceType = m_dataSourceType;
  switch (m_dataSourceType) {
    case DataSourceType::asset:
      source.asset = m_dataSource;
      break;
    case DataSourceType::network:
      source.uri = m_dataSource;
      source.headers = m_httpHeaders;
      break;
    case DataSourceType::file:
    case DataSourceType::tavo:
      source.uri = m_dataSource;
      break;
  }
  // These options come from the source stored by updateConfig, so that must run before
  // initialize() for them to reach the native player.
  if (m_value.videoSource) {
    source.option = m_value.videoSource->option;
    source.isSystemPlayer = m_value.videoSource->isSystemPlayer;
    source.multiPlayer = m_value.videoSource->multiPlayer;
  }
  return source;
}

// Ends the wait at most once per start and marks the player settled. It completes with true even
// after a failure: initialize() throws after the wait only if m_initialisationError was set, so a
// native error event lets it return normally.
void VideoPlayerController::endInitialisationWait() {
  if (!m_isSettled && m_initialisationWait) m_initialisationWait->complete(true);
  m_isSettled = true;
}

// A retry creates a new native player on the same controller: the earlier
// one, with its texture and its channels, is released first. Its final
// statistics go nowhere: its channels are cancelled before "dispose", so they
// cannot close the stream that the new player's events use.
QCoro::Task<> VideoPlayerController::releaseEarlierPlayer() {
  // Requires a texture id. Emptying the member first makes liveTexture drop commands that arrive
  // while the release is waiting.
  const std::int64_t earlier = *std::exchange(m_textureId, std::nullopt);
  stopProgressTimer();
  // A timer left from the earlier player would otherwise close the event stream and release the
  // extended channel under the new one.
  m_extendReleaseTimer.cancel();
  if (m_eventSubscription) co_await cancelWithin(std::move(m_eventSubscription), kCancelBound);
  if (m_extendSubscription) co_await cancelWithin(std::move(m_extendSubscription), kCancelBound);
  try {
    co_await platform().dispose(earlier);
    co_await platform().releaseExtendChannel(earlier);
  } catch (...) {
    // A player the native side no longer knows is gone already; the new
    // one is made either way.
    debugPrint("release of the earlier player " + std::to_string(earlier) + ": " +
               tulo::describeException(std::current_exception()));
  }
}

// Runs one start, or a retry on the same controller when a texture id is already there. It throws
// if create fails, if the answer has no integer texture id, or if reading the metadata fails in
// onInitialized.
QCoro::Task<> VideoPlayerController::initialize() {
  auto self = shared_from_this();
  if (m_textureId && !m_isDisposed) {
    co_await releaseEarlierPlayer();
    // Disposed meanwhile: no new player is made.
    if (m_isDisposed) co_return;
  }
  // Published before the create call so that a dispose() arriving meanwhile can wait for the
  // outcome and release the player just made.
  internal::Completer<bool> creating;
  m_creatingCompleter = creating;
  Json answer;
  try {
    answer = co_await platform().create(buildDataSource());
  } catch (...) {
    // dispose() then treats the player as never created.
    creating.complete(false);
    throw;
  }
  const auto id = answer.find(names::kTextureId);
  if (id == answer.end() || !id->is_number_integer()) {
    creating.complete(false);
    throw std::runtime_error("create answered without an integer textureId: " + answer.dump());
  }
  m_textureId = id->get<std::int64_t>();
  // Comes after m_textureId is set, because a dispose() waiting on this goes on to use the id.
  creating.complete(true);

  // Each start gets its own wait and cleared flags. This happens before subscribing, so that
  // events of the new player find them ready.
  internal::Completer<bool> wait;
  m_initialisationWait = wait;
  m_initialisationError = nullptr;
  m_isSettled = false;
  m_failedUninitialised = false;
  // The controller owns the subscriptions, so callbacks holding it strongly would form a cycle and
  // keep it alive.
  std::weak_ptr<VideoPlayerController> weak = self;
  m_eventSubscription =
      platform().videoEventsFor(*m_textureId, {[weak](const VideoEvent& event) {
                                                 if (auto controller = weak.lock())
                                                   controller->onEvent(event);
                                               },
                                               [weak](const tulo::ui::PlatformException& error) {
                                                 if (auto controller = weak.lock())
                                                   controller->onError(error);
                                               }});
  // The new player's extended channel is open until its own release.
  m_extendReleased = false;
  m_extendSubscription =
      platform().extendEventsFor(*m_textureId, {[weak](const VideoEvent& event) {
                                                  if (auto controller = weak.lock()) {
                                                    controller->onExtendEvent(event);
                                                  }
                                                },
                                                {}});
  co_await wait;
  if (m_initialisationError) std::rethrow_exception(std::exchange(m_initialisationError, nullptr));
}

// Maps native events to value changes and stream events. Where both happen, the value is replaced
// first, so receivers of the stream event already find the new state.
void VideoPlayerController::onEvent(const VideoEvent& event) {
  switch (event.eventType) {
    case VideoEventType::initialized:
      // Spawned because setting up has to wait for native answers; further events may be handled
      // while it does.
      tulo::spawn(onInitialized(event));
      break;
    case VideoEventType::completed:
      // The position is set to the duration, so a 60 s video whose last tick read 59 s still ends
      // at 60.
      setValue(
          m_value.copyWith({.completed = true, .isPlaying = false, .position = m_value.duration}));
      stopProgressTimer();
      send(ev::kOnComplete);
      break;
    case VideoEventType::bufferingUpdate:
      // The event must carry its ranges: they are dereferenced just below.
      setValue(m_value.copyWith({.buffered = event.buffered}));
      send(ev::kOnBufferUpdate, {{ev::kResult, entryOf(event.raw, names::kResult)},
                                 {ev::kBufferRange, rangesJson(*event.buffered)}});
      break;
    case VideoEventType::bufferingStart:
      // A buffering start that arrives after the end is ignored, so a finished video does not
      // appear to be loading.
      if (m_value.completed) break;
      setValue(m_value.copyWith({.isBuffering = true}));
      send(ev::kOnBufferStart);
      break;
    case VideoEventType::bufferingEnd:
      setValue(m_value.copyWith({.isBuffering = false}));
      send(ev::kOnBufferEnd);
      break;
    case VideoEventType::firstFrame:
      setValue(m_value.copyWith({.isFirstFrame = true, .size = event.size}));
      send(ev::kOnFirstFrame, EventData::fromJson(event.raw));
      break;
    case VideoEventType::bufferPercent: {
      const Json percent = entryOf(event.raw, names::kPercent);
      // Checked before the value changes: a percent of 12.5, or none at all, throws and leaves the
      // old state in place.
      if (!percent.is_number_integer())
        throw std::runtime_error("bufferPercent without an integer percent");
      setValue(m_value.copyWith({.percent = percent.get<std::int64_t>()}));
      send(ev::kOnBufferPercent, {{ev::kPercent, percent}});
      break;
    }
    case VideoEventType::onError:
      // Remembered so that onInitialized can carry out a play requested between this failure and a
      // later successful initialisation.
      if (!m_value.initialized()) m_failedUninitialised = true;
      send(ev::kOnError, EventData::fromJson(event.raw));
      endInitialisationWait();
      break;
    // Neither changes the value or is passed on here; they just stop initialize() from waiting for
    // a player that is ending. The statistics themselves are handled by onExtendEvent.
    case VideoEventType::onStat:
    case VideoEventType::onDestroy:
      endInitialisationWait();
      break;
    case VideoEventType::subtitlesAdded:
      send(ev::kOnSubtitlesAdded, EventData::fromJson(event.raw));
      break;
    case VideoEventType::subtitlesRender:
      send(ev::kOnSubtitlesRender, EventData::fromJson(event.raw));
      break;
    case VideoEventType::subtitlesInit:
      send(ev::kOnSubtitlesInit);
      break;
    case VideoEventType::subtitlesStart:
      send(ev::kOnSubtitlesStart);
      break;
    case VideoEventType::subtitlesPause:
      send(ev::kOnSubtitlesPause);
      break;
    case VideoEventType::subtitlesStop:
      send(ev::kOnSubtitlesStop);
      break;
    case VideoEventType::onAudioNoDriver:
      send(ev::kOnAudioNoDriver);
      break;
    case VideoEventType::onCaspenLog:
      send(ev::kOnCaspenLog, EventData::fromJson(event.raw));
      break;
    case VideoEventType::onDownloadSpeed:
      send(ev::kOnDownloadSpeed, {{ev::kSpeed, entryOf(event.raw, names::kSpeed)}});
      break;
    case VideoEventType::onMediaInfoT3:
      send(ev::kOnMediaInfoT3, EventData::fromJson(event.raw));
      break;
    // Not forwarded: applyPlayPause sends its own start and pause events around the native calls.
    case VideoEventType::onStart:
    case VideoEventType::onPause:
    case VideoEventType::unknown:
      break;
  }
}

// Finishes the set-up in a fixed order: metadata, value, end of the wait, precise seek, stored
// settings, "onInit". The event is taken by value because the coroutine outlives the handler that
// spawned it.
QCoro::Task<> VideoPlayerController::onInitialized(VideoEvent event) {
  auto self = shared_from_this();
  // A player disposed meanwhile is not set up any further: after "onDestroy"
  // its native side is gone, and nothing of its start may reach listeners.
  if (m_isDisposed) co_return;
  const Json need = entryOf(event.raw, names::kNeedFristFrameCallback);
  std::optional<std::string> meta;
  try {
    meta = co_await metaData();
  } catch (...) {
    // The player cannot be set up: initialize() fails with this error rather
    // than waiting for the rest of this step.
    m_initialisationError = std::current_exception();
    endInitialisationWait();
    co_return;
  }
  // The metadata call may have taken long enough for a dispose to happen.
  if (m_isDisposed) co_return;
  setValue(m_value.copyWith({.duration = event.duration,
                             .metaData = meta,
                             .needFristFrameCallback = need.is_boolean() && need.get<bool>(),
                             .size = event.size}));
  const bool afterFailure = std::exchange(m_failedUninitialised, false);
  // Completed after the value holds duration, size and metadata, so a caller resuming from
  // initialize() finds them there.
  if (m_initialisationWait) m_initialisationWait->complete(true);
  m_isSettled = true;
  // Waited for, unlike the settings below, so the option has been answered before
  // applyStartPosition seeks.
  if (m_value.videoSource) co_await enablePreciseSeek(true);
  if (m_isDisposed) co_return;
  // Applied without waiting: their calls may still be out when "onInit" goes.
  tulo::spawn(applyLooping());
  tulo::spawn(applyVolume());
  tulo::spawn(applyMute());
  tulo::spawn(applySpeed());
  tulo::spawn(applyStartPosition());
  send(ev::kOnInit, EventData::fromJson(event.raw));
  // A player that failed before it initialised and was opened again by a
  // play: it plays now, and the play is told and followed as any other.
  if (afterFailure && m_value.isPlaying) co_await applyPlayPause();
}

void VideoPlayerController::onError(const tulo::ui::PlatformException& error) {
  // The whole value is replaced, not copied with changes. Listeners learn of the error through
  // setValue; no separate error event is sent.
  setValue(VideoPlayerValue::erroneous(error.message()));
  stopProgressTimer();
  // An error before the player settled must not leave initialize() waiting.
  endInitialisationWait();
}

// Handles the end of a player's life on its second channel. Statistics close things down at once;
// a destroy event starts a delayed fallback in case no statistics follow.
void VideoPlayerController::onExtendEvent(const VideoEvent& event) {
  if (event.eventType == VideoEventType::onStat) {
    EventData data = EventData::fromJson(event.raw);
    // A record without a video source gets the current value in its place.
    if (!data.contains(ev::kVideoSource)) data.set(ev::kVideoSource, m_value);
    send(ev::kOnStat, std::move(data));
    // Closed after the statistics are sent, because they are the last event the stream delivers.
    m_eventStream.close();
    const auto os = tulo::currentPlatform();
    if (os != tulo::Platform::Windows && os != tulo::Platform::MacOS) {
      tulo::spawn(cancelDetached(std::move(m_extendSubscription)));
    }
    tulo::spawn(platform().releaseExtendChannel(*m_textureId));
    // Makes a fallback timer that is still pending do nothing when it fires.
    m_extendReleased = true;
  } else if (event.eventType == VideoEventType::onDestroy) {
    std::weak_ptr<VideoPlayerController> weak = shared_from_this();
    // The delay leaves time for the final statistics to arrive before the channel is given up.
    m_extendReleaseTimer = tulo::Timer::singleShot(kExtendReleaseDelay, [weak] {
      auto controller = weak.lock();
      if (!controller || controller->m_extendReleased) return;
      controller->releaseExtendChannel();
    });
  }
}

// The fallback's work: unlike the statistics branch it closes the stream without a final record,
// and it cancels the subscription on all platforms.
void VideoPlayerController::releaseExtendChannel() {
  // A later extended "onDestroy" (one still on its way when the subscription
  // was cancelled) releases nothing more.
  m_extendReleased = true;
  m_eventStream.close();
  tulo::spawn(cancelDetached(std::move(m_extendSubscription)));
  if (m_textureId) tulo::spawn(platform().releaseExtendChannel(*m_textureId));
}

// Gives the id a command may use. Without a live player the command is dropped silently; with one
// whose id is missing during a retry, the drop is logged.
std::optional<std::int64_t> VideoPlayerController::liveTexture(std::string_view method) const {
  if (!isLive()) return std::nullopt;
  if (!m_textureId) {
    debugPrint(std::string(method) + " while the earlier player is released: dropped");
  }
  return m_textureId;
}

// Used by play, pause and seek, which may also go to a player that failed before initialising.
// Volume and looping use liveTexture and are left for onInitialized to apply.
std::optional<std::int64_t> VideoPlayerController::commandTexture(std::string_view method) const {
  if (failedBeforeInitialised() && m_textureId) return m_textureId;
  return liveTexture(method);
}

QCoro::Task<> VideoPlayerController::play() {
  auto self = shared_from_this();
  // A disposed player plays no more (an auto-play of a start that a dispose
  // overtook); its value stays as the dispose left it.
  if (m_isDisposed) co_return;
  // Stored before the native call because applyPlayPause reads isPlaying to choose between play
  // and pause.
  setValue(m_value.copyWith({.completed = false, .isPlayed = true, .isPlaying = true}));
  co_await applyPlayPause();
}

QCoro::Task<> VideoPlayerController::pause() {
  auto self = shared_from_this();
  setValue(m_value.copyWith({.isPlaying = false}));
  co_await applyPlayPause();
}

// Brings the native player in line with isPlaying. It has three outcomes: no usable texture does
// nothing, a player that failed early gets just the bare native call, and a live one also gets
// events and the progress timer.
QCoro::Task<> VideoPlayerController::applyPlayPause() {
  auto self = shared_from_this();
  const std::optional<std::int64_t> texture =
      commandTexture(m_value.isPlaying ? names::kPlay : names::kPause);
  if (!texture) co_return;
  if (!isLive()) {
    // Failed before it initialised: only the native player hears it; its
    // "onStart" and progress follow once it has initialised.
    if (m_value.isPlaying) {
      co_await platform().play(*texture);
    } else {
      co_await platform().pause(*texture);
    }
    co_return;
  }
  if (m_value.isPlaying) {
    // Sends the position at once instead of leaving listeners to wait for the first tick. With
    // exactly one interval or less remaining, nothing is sent.
    if (*m_value.duration - m_value.position > kProgressInterval) {
      send(ev::kOnProgressUpdate,
           {{ev::kPosition, m_value.position.count()}, {ev::kDuration, m_value.duration->count()}});
    }
    co_await platform().play(*texture);
    // Sent once the native play has answered; if that call throws, neither the event nor the timer
    // follows.
    send(ev::kOnStart, EventData{{ev::kVideoSource, m_value}});
    startProgressTimer();
  } else {
    // Pausing works the other way round: the event goes out and the ticks stop before the native
    // call is waited for.
    send(ev::kOnPause);
    stopProgressTimer();
    co_await platform().pause(*texture);
  }
}

void VideoPlayerController::startProgressTimer() {
  // The timer belongs to the controller, so it holds it weakly. Each tick is spawned without
  // waiting for the previous one, so slow position answers can overlap.
  std::weak_ptr<VideoPlayerController> weak = shared_from_this();
  m_progressTimer = tulo::Timer::periodic(kProgressInterval, [weak] {
    if (auto controller = weak.lock()) tulo::spawn(controller->progressTick());
  });
}

void VideoPlayerController::stopProgressTimer() {
  m_progressTimer.cancel();
}

QCoro::Task<> VideoPlayerController::progressTick() {
  auto self = shared_from_this();
  if (m_isDisposed) {
    stopProgressTimer();
    co_return;
  }
  const std::optional<Duration> now = co_await position();
  // Checked a second time because a dispose during the position call must not be followed by
  // another value or progress event.
  if (m_isDisposed) {
    stopProgressTimer();
    co_return;
  }
  // Without an answer the last known position stays and no progress is reported.
  if (!now) co_return;
  setValue(m_value.copyWith({.position = *now}));
  send(ev::kOnProgressUpdate,
       {{ev::kPosition, now->count()},
        {ev::kDuration, m_value.duration ? Json(m_value.duration->count()) : Json(nullptr)}});
}

QCoro::Task<> VideoPlayerController::seekTo(Duration position) {
  auto self = shared_from_this();
  const std::optional<std::int64_t> texture = commandTexture(names::kSeekTo);
  if (!texture) co_return;
  // Without a duration (failed before it initialised) only the start bounds it.
  const Duration target =
      m_value.duration ? std::clamp(position, Duration(0), std::max(Duration(0), *m_value.duration))
                       : std::max(position, Duration(0));
  co_await platform().seekTo(*texture, target);
  // Updated after the native seek has answered, so a seek that throws leaves the old position.
  setValue(m_value.copyWith({.position = target}));
}

QCoro::Task<std::optional<Duration>> VideoPlayerController::position() {
  auto self = shared_from_this();
  if (m_isDisposed) co_return std::nullopt;
  co_return co_await platform().getPosition(m_textureId);
}

QCoro::Task<std::optional<std::string>> VideoPlayerController::metaData() {
  auto self = shared_from_this();
  if (m_isDisposed || !m_textureId) co_return std::nullopt;
  co_return co_await platform().getMetaData(*m_textureId);
}

QCoro::Task<> VideoPlayerController::setVolume(double volume) {
  auto self = shared_from_this();
  // A volume of 1.4 is stored as 1.0. The value is kept even when no live player takes it, and
  // onInitialized applies it later.
  setValue(m_value.copyWith({.volume = std::clamp(volume, 0.0, 1.0)}));
  co_await applyVolume();
}

QCoro::Task<> VideoPlayerController::applyVolume() {
  auto self = shared_from_this();
  const std::optional<std::int64_t> texture = liveTexture(names::kSetVolume);
  if (!texture) co_return;
  co_await platform().setVolume(*texture, m_value.volume);
}

// Stores the speed and announces it whether or not a player exists; one created later gets it from
// onInitialized.
QCoro::Task<> VideoPlayerController::setSpeed(VideoPlaySpeed speed) {
  auto self = shared_from_this();
  setValue(m_value.copyWith({.speed = speed}));
  send(ev::kOnSpeedChange, {{ev::kSpeed, speed.speed}});
  if (m_textureId) co_await applySpeed();
}

QCoro::Task<> VideoPlayerController::applySpeed() {
  auto self = shared_from_this();
  if (!m_textureId || m_isDisposed) co_return;
  // iOS has its own call taking a number; elsewhere the rate travels as option text, so 2 is sent
  // as "2.0".
  if (tulo::currentPlatform() == tulo::Platform::IOS) {
    co_await platform().setSpeedRate(*m_textureId, m_value.speed.speed);
  } else {
    co_await platform().setOption(m_textureId, names::kPlaybackSpeedOption,
                                  speedText(m_value.speed.speed));
  }
}

// Takes no argument because it can only turn looping off, both in the value and natively.
QCoro::Task<> VideoPlayerController::setLooping() {
  auto self = shared_from_this();
  setValue(m_value.copyWith({.isLooping = false}));
  co_await applyLooping();
}

QCoro::Task<> VideoPlayerController::applyLooping() {
  auto self = shared_from_this();
  const std::optional<std::int64_t> texture = liveTexture(names::kSetLooping);
  if (!texture) co_return;
  co_await platform().setLooping(*texture, false);
}

QCoro::Task<> VideoPlayerController::applyMute() {
  auto self = shared_from_this();
  if (!isLive()) co_return;
  // A source that is absent, or that leaves mute unset, counts as not muted.
  const bool muted = m_value.videoSource && m_value.videoSource->mute.value_or(false);
  co_await platform().setMute(m_textureId, muted);
}

QCoro::Task<> VideoPlayerController::applyStartPosition() {
  auto self = shared_from_this();
  // The start position is in seconds, and zero or less means no seek. seekTo bounds the rest: 90
  // in a 60 s video lands at 60.
  if (!m_value.videoSource || m_value.videoSource->startPosition <= 0) co_return;
  co_await seekTo(std::chrono::seconds(m_value.videoSource->startPosition));
}

// Stores the source that buildDataSource, applyMute and applyStartPosition read later. The
// setLooping call sets the value again, so listeners are told twice.
QCoro::Task<> VideoPlayerController::updateConfig(VideoSource videoSource) {
  auto self = shared_from_this();
  if (m_isDisposed) co_return;
  setValue(m_value.copyWith({.isLooping = false, .videoSource = std::move(videoSource)}));
  co_await setLooping();
}

// Unmutes, despite its name: the stored source is replaced by its copyWith(false), and the native
// player is told false. Without a source it throws before anything changes.
QCoro::Task<> VideoPlayerController::mute() {
  auto self = shared_from_this();
  if (!m_value.videoSource) throw std::logic_error("mute: the player has no video source");
  setValue(m_value.copyWith({.videoSource = m_value.videoSource->copyWith(false)}));
  send(ev::kOnUnMute);
  co_await platform().setMute(m_textureId, false);
}

QCoro::Task<> VideoPlayerController::selectSubtitles(int index) {
  auto self = shared_from_this();
  co_await platform().setOption(m_textureId, names::kSelectSubtitleOption, std::to_string(index));
}

// Sets two options one after the other, with a dispose check between them. On iOS the second is a
// fixed value that does not depend on the flag.
QCoro::Task<> VideoPlayerController::enablePreciseSeek(bool enable) {
  auto self = shared_from_this();
  if (!isLive()) co_return;
  const std::string flag = enable ? "1" : "0";
  co_await platform().setOption(m_textureId, names::kPreciseSeekOption, flag);
  if (m_isDisposed) co_return;
  if (tulo::currentPlatform() == tulo::Platform::IOS) {
    co_await platform().setOption(m_textureId, names::kBusinessUnitOption,
                                  names::kBusinessUnitValue);
  } else {
    co_await platform().setOption(m_textureId, names::kEnablePreciseSeekOption, flag);
  }
}

// Changes just the value and sends the event; turning the screen is left to the separate
// orientation calls.
void VideoPlayerController::enterFullScreen() {
  setValue(m_value.copyWith({.fullScreen = true}));
  send(ev::kOnEnterFullScreen);
}

void VideoPlayerController::exitFullScreen() {
  setValue(m_value.copyWith({.fullScreen = false}));
  send(ev::kOnExitFullScreen);
}

QCoro::Task<std::optional<bool>> VideoPlayerController::setOrientationPortrait() {
  auto self = shared_from_this();
  co_return co_await platform().setOrientationPortrait(m_textureId);
}

QCoro::Task<bool> VideoPlayerController::setOrientationLandscape() {
  auto self = shared_from_this();
  co_return co_await platform().setOrientationLandscape(m_textureId);
}

// Ends the player for good. A create still in progress is waited for first, since its native
// player would otherwise be left without anyone to release it.
QCoro::Task<> VideoPlayerController::dispose() {
  auto self = shared_from_this();
  bool created = false;
  if (m_creatingCompleter) created = co_await *m_creatingCompleter;
  // Checked after the wait, so of two overlapping calls the second finds the work already taken.
  if (m_isDisposed) co_return;
  if (!created) {
    // No native player was ever made.
    m_isDisposed = true;
    // Listeners hear of the empty value once and are then dropped; "onDestroy" is not sent for a
    // player that never existed.
    setValue(VideoPlayerValue());
    m_listeners.clear();
    co_return;
  }
  m_isSettled = false;
  // Code run by this change and by "onDestroy" still finds m_isDisposed false; the flag is set
  // right after them.
  setValue(m_value.copyWith({.disposed = true}));
  send(ev::kOnDestroy);
  m_isDisposed = true;
  stopProgressTimer();
  // An initialize() still waiting for its player would wait forever.
  if (m_initialisationWait) m_initialisationWait->complete(true);
  // Just the main subscription is cancelled. The extended one stays open because the final
  // statistics arrive through it, and onExtendEvent or its timer then closes the stream.
  if (m_eventSubscription) {
    // A cancellation slower than the bound must not keep the native player
    // alive: "dispose" is sent either way.
    co_await cancelWithin(std::move(m_eventSubscription), kCancelBound);
  }
  // None while a retry is between its earlier player and its new one.
  if (m_textureId) co_await platform().dispose(*m_textureId);
}

}  // namespace vexo
