/*
 * Carries out the player interface by method calls over one named channel and by two event
 * channels per texture. A typical method builds a JSON object, adds the texture id with
 * withTexture and passes it to a helper, which sends it through invoke and reduces the answer to
 * nothing, a text, a flag or a number. Events take the opposite way: each raw value is decoded
 * before a handler sees it. VideoPlayerPlatform::instance chooses the implementation, which a
 * ScopedVideoPlayerPlatform can replace during its lifetime.
 */
#include "vexo_video_plugin/channel/method_channel_video_player.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tulo/platform.h"
#include "tulo/protocol.h"
#include "tulo/ui/event_channel.h"
#include "tulo/ui/texture_view.h"
#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

using std::chrono::milliseconds;

// Null means that the channel player is used. The platform is not owned, so it has to outlive the
// scope that sets it, and the plain pointer has no lock, so scopes and instance calls belong on
// one thread.
VideoPlayerPlatform* g_override = nullptr;

// Sends `method` with `arguments` and gives the answer as JSON.
QCoro::Task<Json> invoke(std::string method, Json arguments) {
  const tulo::ui::MethodChannel channel(names::kChannel);
  // Kept in a variable: a conditional temporary inside co_await is destroyed
  // twice by this compiler.
  tulo::EncodableValue encoded;
  if (!arguments.is_null()) encoded = toEncodable(arguments);
  // An exception thrown here is not caught by invoke or by the helpers below; it reaches whoever
  // awaits the task.
  const tulo::EncodableValue answer = co_await channel.invokeMethod(method, encoded);
  co_return toJson(answer);
}

// Sends `method` and drops the answer; an empty method sends nothing.
QCoro::Task<> call(std::string method, Json arguments) {
  // Lets a function that is no coroutine return a finished task without sending, as setSystemBar
  // does outside iOS.
  if (method.empty()) co_return;
  // The helpers take their parameters by value because a coroutine can outlive the temporaries its
  // caller passed.
  co_await invoke(std::move(method), std::move(arguments));
}

// The answer as a text ("" when it is none).
QCoro::Task<std::string> textAnswer(std::string method, Json arguments) {
  const Json answer = co_await invoke(std::move(method), std::move(arguments));
  co_return answer.is_string() ? answer.get<std::string>() : std::string();
}

// The answer as a flag (false when it is none); an empty method sends nothing.
QCoro::Task<bool> flagAnswer(std::string method, Json arguments) {
  if (method.empty()) co_return false;
  const Json answer = co_await invoke(std::move(method), std::move(arguments));
  // Strict about the type: an answer of 1 or "true" counts as false.
  co_return answer.is_boolean() && answer.get<bool>();
}

// The answer as a real number (0.0 when it is none).
QCoro::Task<double> realAnswer(std::string method) {
  const Json answer = co_await invoke(std::move(method), nullptr);
  // Integers count as numbers too, so an answer of 1 gives 1.0.
  co_return answer.is_number() ? answer.get<double>() : 0.0;
}

// Puts textureId first and then the entries of `more`, where a key of the same name would
// overwrite it. An unset id is sent as null, so the key is present either way.
Json withTexture(std::optional<std::int64_t> textureId, Json more = Json::object()) {
  Json arguments = Json::object();
  arguments[names::kTextureId] = textureId ? Json(*textureId) : Json(nullptr);
  for (auto& [key, value] : more.items()) arguments[key] = std::move(value);
  return arguments;
}

Json textMap(const std::map<std::string, std::string>& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// Decodes the events of one channel for its handlers.
class ChannelSubscription : public VideoEventSubscription {
 public:
  using Decoder = std::expected<VideoEvent, EventDecodeError> (*)(const Json&);

  ChannelSubscription(std::string channelName, Decoder decode, VideoEventHandlers handlers) {
    // Both callbacks share the handlers and neither captures `this`, so they do not depend on the
    // lifetime of the ChannelSubscription object.
    auto shared = std::make_shared<VideoEventHandlers>(std::move(handlers));
    m_subscription =
        tulo::ui::EventChannel(std::move(channelName))
            .receiveBroadcastStream(
                [shared, decode](const tulo::EncodableValue& raw) {
                  // A value that cannot be decoded is reported as a PlatformException, the same
                  // type as an error of the channel itself, so handlers need only one error path.
                  // With no onError set the failure is dropped.
                  auto event = decode(toJson(raw));
                  if (event) {
                    if (shared->onEvent) shared->onEvent(*event);
                  } else if (shared->onError) {
                    shared->onError(tulo::ui::PlatformException(tulo::MethodError{
                        tulo::protocol::kInvalidEventCode, event.error().message, {}}));
                  }
                },
                [shared](const tulo::ui::PlatformException& error) {
                  if (shared->onError) shared->onError(error);
                });
  }

  // QCoro starts a Task when it is called, so the subscription is cancelled by the time this
  // returns, awaited or not.
  QCoro::Task<> cancel() override {
    m_subscription.cancel();
    co_return;
  }

 private:
  tulo::ui::StreamSubscription m_subscription;
};

// The id follows the prefix with no separator: texture 12 gives videoPlayer/videoEvents12.
std::string channelName(const char* prefix, std::int64_t textureId) {
  return prefix + std::to_string(textureId);
}

}  // namespace

// The override is looked up at each call, so a reference kept from an earlier call does not follow
// a later change. The channel player is built at the first call made without an override and then
// reused.
VideoPlayerPlatform& VideoPlayerPlatform::instance() {
  if (g_override) return *g_override;
  static MethodChannelVideoPlayer channelPlayer;
  return channelPlayer;
}

ScopedVideoPlayerPlatform::ScopedVideoPlayerPlatform(VideoPlayerPlatform& platform)
    : m_previous(g_override) {
  g_override = &platform;
}

ScopedVideoPlayerPlatform::~ScopedVideoPlayerPlatform() {
  // Scopes nest: when B is set inside A, the end of B brings back A and the end of A what was
  // there before. They have to end in reverse order, or a platform that is already gone could be
  // put back.
  g_override = m_previous;
}

// Builds the map for the create method. The source type decides which keys name the media; the
// keys after the switch are sent for every type, with null for unset headers or isSystemPlayer.
Json MethodChannelVideoPlayer::createArguments(const DataSource& dataSource) {
  Json map = Json::object();
  switch (dataSource.sourceType) {
    case DataSourceType::asset:
      map[names::kAsset] = dataSource.asset ? Json(*dataSource.asset) : Json(nullptr);
      map[names::kPackage] = dataSource.package ? Json(*dataSource.package) : Json(nullptr);
      break;
    case DataSourceType::network:
    // A tavo source goes out exactly like a network one, and as the map has no key for the type,
    // the native side cannot tell them apart by it.
    case DataSourceType::tavo:
      map[names::kUri] = dataSource.uri ? Json(*dataSource.uri) : Json(nullptr);
      map[names::kFormatHint] = dataSource.formatHint
                                    ? Json(std::string(formatHintText(*dataSource.formatHint)))
                                    : Json(nullptr);
      break;
    case DataSourceType::file:
      map[names::kUri] = dataSource.uri ? Json(*dataSource.uri) : Json(nullptr);
      break;
  }
  if (!map.contains(names::kHeaders)) {
    map[names::kHeaders] = dataSource.headers ? textMap(*dataSource.headers) : Json(nullptr);
  }
  // Fixed, whatever the source; a player that is to be muted needs setMute after it is created.
  map[names::kMute] = false;
  map[names::kIsSystemPlayer] =
      dataSource.isSystemPlayer ? Json(*dataSource.isSystemPlayer) : Json(nullptr);
  map[names::kMultiPlayer] = dataSource.multiPlayer;
  map[names::kOption] = textMap(dataSource.option);
  return map;
}

QCoro::Task<> MethodChannelVideoPlayer::init() {
  co_await invoke(names::kInit, nullptr);
}

QCoro::Task<Json> MethodChannelVideoPlayer::create(const DataSource& dataSource) {
  Json answer = co_await invoke(names::kCreate, createArguments(dataSource));
  // Checks only that the answer is a map; its keys are left for the caller to check.
  if (!answer.is_object()) throw std::runtime_error("create answered no map: " + answer.dump());
  co_return answer;
}

// Not a coroutine itself: it builds the arguments at once and hands on the task of call. Most
// methods below work the same way.
QCoro::Task<> MethodChannelVideoPlayer::play(std::int64_t textureId) {
  return call(names::kPlay, withTexture(textureId));
}

QCoro::Task<> MethodChannelVideoPlayer::pause(std::int64_t textureId) {
  return call(names::kPause, withTexture(textureId));
}

QCoro::Task<> MethodChannelVideoPlayer::seekTo(std::int64_t textureId, milliseconds location) {
  // For texture 7 and 1.5 seconds the object is {"textureId":7,"location":1500}; nlohmann reads a
  // braced list of text and value pairs as an object.
  return call(names::kSeekTo, withTexture(textureId, {{names::kLocation, location.count()}}));
}

QCoro::Task<milliseconds> MethodChannelVideoPlayer::getPosition(
    std::optional<std::int64_t> textureId) {
  // Without a texture there is no player to ask, so the answer is zero and nothing is sent.
  if (!textureId) co_return milliseconds(0);
  const Json answer = co_await invoke(names::kPosition, withTexture(textureId));
  // Even a real number such as 1500.0 throws, so a malformed answer is not mistaken for a
  // position.
  if (!answer.is_number_integer())
    throw std::runtime_error("position answered no integer: " + answer.dump());
  co_return milliseconds(answer.get<std::int64_t>());
}

QCoro::Task<> MethodChannelVideoPlayer::setVolume(std::int64_t textureId, double volume) {
  return call(names::kSetVolume, withTexture(textureId, {{names::kVolume, volume}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setSpeedRate(std::int64_t textureId,
                                                     std::optional<double> speed) {
  // An unset speed goes out as normal speed, so the native side gets a number in either case.
  return call(names::kSetSpeedRate, withTexture(textureId, {{names::kSpeed, speed.value_or(1.0)}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setMute(std::optional<std::int64_t> textureId, bool mute) {
  return call(names::kSetMute, withTexture(textureId, {{names::kMute, mute}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setLooping(std::int64_t textureId, bool looping) {
  return call(names::kSetLooping, withTexture(textureId, {{names::kLooping, looping}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setOption(std::optional<std::int64_t> textureId,
                                                  const std::string& key,
                                                  const std::string& value) {
  return call(names::kSetOption,
              withTexture(textureId, {{names::kKey, key}, {names::kValue, value}}));
}

QCoro::Task<std::string> MethodChannelVideoPlayer::getOption(std::int64_t textureId,
                                                             const std::string& key) {
  // An option that is answered with something other than a text gives "", the same as an option
  // whose text is empty.
  return textAnswer(names::kGetOption,
                    withTexture(textureId, {{names::kKey, key}, {names::kParam, ""}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setGlobalOption(const std::string& key,
                                                        const std::string& value) {
  return call(names::kSetGlobalOption, {{names::kKey, key}, {names::kValue, value}});
}

QCoro::Task<std::string> MethodChannelVideoPlayer::getMetaData(std::int64_t textureId) {
  return textAnswer(names::kGetMetaData, withTexture(textureId));
}

QCoro::Task<bool> MethodChannelVideoPlayer::getCurrentVideoFrame(std::int64_t textureId,
                                                                 const std::string& filePath) {
  return flagAnswer(names::kGetCurrentVideoFrame,
                    withTexture(textureId, {{names::kFilePath, filePath}}));
}

QCoro::Task<> MethodChannelVideoPlayer::setBrightness(double percent) {
  return call(names::kSetBrightness, {{names::kPercent, percent}});
}

// A result of 0.0 can be a true zero or an answer that was no number; the same holds for
// getCurrentVolumePercent.
QCoro::Task<double> MethodChannelVideoPlayer::getWinCurrentBrightness() {
  return realAnswer(names::kGetWinCurrentBrightness);
}

QCoro::Task<double> MethodChannelVideoPlayer::getCurrentVolumePercent() {
  return realAnswer(names::kGetCurrentVolumePercent);
}

QCoro::Task<> MethodChannelVideoPlayer::setSystemVolume(double percent) {
  return call(names::kSetSystemVolume, {{names::kPercent, percent}});
}

QCoro::Task<> MethodChannelVideoPlayer::dispose(std::int64_t textureId) {
  return call(names::kDispose, withTexture(textureId));
}

QCoro::Task<> MethodChannelVideoPlayer::releaseExtendChannel(std::int64_t textureId) {
  return call(names::kReleaseExtendChannel, withTexture(textureId));
}

QCoro::Task<std::optional<bool>> MethodChannelVideoPlayer::setOrientationPortrait(
    std::optional<std::int64_t> textureId) {
  // Nothing is sent on desktop. An empty result covers both this case and an answer that is no
  // flag, so a caller can tell them from an answered false.
  if (tulo::isDesktop()) co_return std::nullopt;
  // Android would first restrict the device orientations to portrait; the
  // toolkit here has no such setting.
  const Json answer = co_await invoke(names::kSetOrientationPortrait, withTexture(textureId));
  co_return answer.is_boolean() ? std::optional<bool>(answer.get<bool>()) : std::nullopt;
}

QCoro::Task<bool> MethodChannelVideoPlayer::setOrientationLandscape(
    std::optional<std::int64_t> textureId) {
  // The empty method name makes flagAnswer finish with false and send nothing. Unlike the portrait
  // call, the result does not tell this from a refusal.
  if (tulo::isDesktop()) return flagAnswer({}, nullptr);
  return flagAnswer(names::kSetOrientationLandscape, withTexture(textureId));
}

QCoro::Task<> MethodChannelVideoPlayer::setSystemBar(bool show) {
  // The empty name again ends the call before anything is sent.
  if (tulo::currentPlatform() != tulo::Platform::IOS) return call({}, nullptr);
  return call(names::kSetSystemBar, {{names::kShow, show}});
}

std::unique_ptr<VideoEventSubscription> MethodChannelVideoPlayer::videoEventsFor(
    std::int64_t textureId, VideoEventHandlers handlers) {
  // Listening starts in the constructor, so the handlers have to be ready for use when they are
  // passed in. The caller owns the result and ends the events with its cancel.
  return std::make_unique<ChannelSubscription>(channelName(names::kVideoEventsPrefix, textureId),
                                               decodeVideoEvent, std::move(handlers));
}

std::unique_ptr<VideoEventSubscription> MethodChannelVideoPlayer::extendEventsFor(
    std::int64_t textureId, VideoEventHandlers handlers) {
  // Independent of the subscription from videoEventsFor: a caller that opens both for one texture
  // has to cancel both.
  return std::make_unique<ChannelSubscription>(channelName(names::kExtendEventsPrefix, textureId),
                                               decodeExtendEvent, std::move(handlers));
}

QWidget* MethodChannelVideoPlayer::buildView(std::int64_t textureId, QWidget* parent) {
  // Under Qt's ownership rules a parent deletes its child widgets, while a view made without a
  // parent is left to the caller to delete.
  auto* view = new tulo::ui::TextureView(textureId, parent);
  view->setFreeze(false);
  view->setFilterQuality(tulo::ui::TextureView::FilterQuality::Low);
  return view;
}

}  // namespace vexo
