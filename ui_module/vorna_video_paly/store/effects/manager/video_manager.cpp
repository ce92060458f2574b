// The video manager's record, its set-up at launch, the player creation and
// the event-bus listeners that turn player events into store actions, host
// events and reports.
#include "vorna_video_paly/store/effects/manager/video_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <map>
#include <string_view>
#include <utility>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/manager/video_start_loading_ani.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/effects/play_info.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/system_trelk.h"
#include "vorna_video_paly/utils/cancelable_operation.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/utils/log_redaction.h"
#include "vorna_video_paly/utils/wakelock.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// The remote switch of the player's log forwarding, read once per process.
std::optional<bool>& caspenLogFlag() {
  static std::optional<bool> flag;
  return flag;
}

// The names the desktop application follows, forwarded with the video's
// parameters.
constexpr std::array<std::string_view, 6> kForwardedEvents = {
    video_manager_keys::kOnInit,  video_manager_keys::kOnStart, video_manager_keys::kOnPause,
    video_manager_keys::kOnError, video_manager_keys::kOnSeek,  video_manager_keys::kOnComplete};

// An integer of the event data (milliseconds, pixels); 0 when absent or not
// a number.
std::int64_t integerAt(const Json& data, std::string_view key) {
  if (!data.is_object()) return 0;
  auto found = data.find(key);
  if (found == data.end() || !found->is_number()) return 0;
  return found->is_number_float() ? static_cast<std::int64_t>(found->get<double>())
                                  : found->get<std::int64_t>();
}

double realAt(const Json& data, std::string_view key) {
  if (!data.is_object()) return 0;
  auto found = data.find(key);
  return found != data.end() && found->is_number() ? found->get<double>() : 0.0;
}

// A value as log text: a text as it is, anything else as JSON.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "H:MM:SS.ffffff" of a position.
std::string durationText(std::chrono::milliseconds position) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(position).count();
  const auto hours = micros / 3'600'000'000LL;
  const auto minutes = micros / 60'000'000LL % 60;
  const auto seconds = micros / 1'000'000LL % 60;
  return fmt::format("{}:{:02}:{:02}.{:06}", hours, minutes, seconds, micros % 1'000'000LL);
}

// Runs a bus listener of the manager while it exists.
EventBus::Listener forManager(const std::shared_ptr<VideoManager*>& self,
                              void (*handler)(VideoManager&, const Json&)) {
  std::weak_ptr<VideoManager*> weak = self;
  return [weak, handler](const std::any& argument) {
    auto alive = weak.lock();
    if (!alive) return;
    handler(**alive, eventJson(argument));
  };
}

// Sets the player's statistics option. Between a destroy and the next
// source the player is gone: the option then only goes into the log (the
// next source carries the business source in its own options).
QCoro::Task<> setStatOption(std::string value) {
  try {
    auto setting = CaspenController::instance().setOption(keyText(video_manager_keys::kAddStat),
                                                          std::move(value));
    co_await std::move(setting);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("add_stat: ") + e.what(), video_manager_keys::kTag, false);
  }
}

}  // namespace

std::string toString(SeekFrom from) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "sliderbar", "docPanel", "docPanelSection", "courcePanel", "note"};
  return "SeekFrom." + std::string(kNames.at(static_cast<std::size_t>(from)));
}

std::string toString(VideoEventStatus status) {
  return status == VideoEventStatus::begin ? "VideoEventStatus.begin" : "VideoEventStatus.end";
}

namespace internal {
void resetCaspenLogFlag() {
  caspenLogFlag().reset();
}

void setMediaSource(VideoManager& manager, MediaSource source) {
  manager.m_mediaSource = std::move(source);
}

void setPlayerCreated(VideoManager& manager, bool created) {
  manager.m_isPlayerCreated = created;
}

void setSettingManager(VideoManager& manager, std::shared_ptr<VideoUserSettingManager> settings) {
  manager.m_settingManager = std::move(settings);
}

void setNextVideo(VideoManager& manager, std::shared_ptr<CloudVideoTabSeriesVideo> next) {
  manager.m_nextVideo = std::move(next);
}

void setCancelNextAutoPlay(VideoManager& manager, bool cancelled) {
  manager.m_cancelNextAutoPlay = cancelled;
}
}  // namespace internal

VideoManager::VideoManager() : m_seriesLists(makeVideoSeriesLists()) {
  VideoManagerEventObserver* lists = m_seriesLists ? m_seriesLists->observer() : nullptr;
  if (lists) m_observers.push_back(lists);
}

VideoManager::~VideoManager() {
  auto& caspen = CaspenController::instance();
  if (caspen.prereadListener() == this) caspen.setPrereadListener(nullptr);
}

void VideoManager::launch() {
  m_settingManager = std::make_shared<VideoUserSettingManager>(
      args().get(launch_keys::kUid).value_or(std::string()));
  m_videoStartLoadingAni = std::make_shared<VideoStartLoadingAni>();
  m_mediaSource = MediaSource::fromMap(internal::launchMap());
}

std::shared_ptr<DataService> VideoManager::dataService() const {
  return m_seriesLists ? m_seriesLists->dataService() : nullptr;
}

std::shared_ptr<BizEpisodeService> VideoManager::episodeService() const {
  return m_seriesLists ? m_seriesLists->episodeService() : nullptr;
}

void VideoManager::notifyDidUpdateFileInfo() {
  notifyObserver(
      [this](VideoManagerEventObserver& observer) { observer.onDidUpdateFileInfo(*this); });
}

// Observers.

void VideoManager::addObserver(VideoManagerEventObserver* observer) {
  if (observer == nullptr) return;
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
    m_observers.push_back(observer);
  }
}

void VideoManager::removeObserver(VideoManagerEventObserver* observer) {
  std::erase(m_observers, observer);
}

void VideoManager::notifyObserver(const std::function<void(VideoManagerEventObserver&)>& callback) {
  const auto snapshot = m_observers;
  for (auto* observer : snapshot) {
    // Skips an observer that left during this walk.
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) continue;
    callback(*observer);
  }
}

// Player creation.

QCoro::Task<> VideoManager::createPlayer() {
  // Every awaited task is a named local: g++ 12 destroys temporaries of a
  // co_await expression twice.
  bindVideoEvent();
  KeyControllerFace::instance().initialize();
  try {
    auto cookies = desktopChannel().getCookies(true);
    co_await std::move(cookies);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("getCookies failed: ") + e.what(), video_manager_keys::kTag,
                     false);
  }
  auto memory = reportMemoryInfo();
  co_await std::move(memory);
  if (seriesEnable()) {
    Thunk openPanel = updateWindowState({.windowStyle = WindowStyle::panel});
    auto opening = store().dispatch(std::move(openPanel));
    co_await std::move(opening);
  }
  auto operation = _startPlayInfoLoad();
  std::optional<PlayInfo> playInfo;
  try {
    auto value = operation->value();
    playInfo = co_await std::move(value);
  } catch (const OperationCancelled&) {
    // A switch took over the load; it goes on from there.
    co_return;
  }
  const bool loaded = playInfo && !playInfo->url.empty();
  if (loaded && m_playInfoOperation == operation) m_playInfoOperation.reset();
  auto create = _initVexoPlayer(std::move(playInfo));
  co_await std::move(create);
  _checkPlayInfoFailed(loaded);
}

std::shared_ptr<CancelableOperation<std::optional<PlayInfo>>> VideoManager::_startPlayInfoLoad() {
  auto option = std::make_shared<VideoSwitchOption>();
  ThunkOf<std::optional<PlayInfo>> load = initializeVideoPlayInfo(m_mediaSource, option);
  auto loading = store().dispatch(std::move(load));
  m_playInfoOperation = CancelableOperation<std::optional<PlayInfo>>::fromTask(
      std::move(loading), [option] { option->isCancel = true; });
  return m_playInfoOperation;
}

QCoro::Task<> VideoManager::_initVexoPlayer(std::optional<PlayInfo> playInfo) {
  auto& caspen = CaspenController::instance();
  _forgetShownMedia();
  TextMap options = _caspenOptions();
  auto creating = caspen.createVideo(m_mediaSource, std::move(options), std::move(playInfo));
  auto player = co_await std::move(creating);
  // The factory announced the video even so.
  if (!player) {
    m_stopOwed = true;
    co_return;
  }
  std::weak_ptr<VideoManager*> weak = m_self;
  player->addVideoObserver(vexo::makeVideoObserver([weak](const vexo::VideoStateEvent& event) {
    auto alive = weak.lock();
    if (!alive) return;
    const Json data = event.data ? event.data->toJson() : Json::object();
    (*alive)->_checkNotifyPlayerEvent(
        event.name, data.is_object() ? data.get_ref<const JsonMap&>() : JsonMap{});
  }));
  m_isPlayerCreated = true;
  notifyObserver([this](VideoManagerEventObserver& observer) { observer.onPlayerCreate(*this); });
}

TextMap VideoManager::_caspenOptions() const {
  TextMap options;
  options[keyText(video_manager_keys::kHwaEnable)] = keyText(video_manager_keys::kOn);
  options[keyText(video_manager_keys::kAddStat)] =
      fmt::format("b_type={}&b_stype={}&b_from={}&b_module=8&ks_enable_copy_out_buf=1",
                  m_mediaSource.type.value_or(""), m_mediaSource.subType.value_or(""),
                  m_mediaSource.from.value_or(""));
  if (CaspenCMS::enablePreciseSeek())
    options[keyText(video_manager_keys::kPreciseSeek)] = keyText(video_manager_keys::kOn);
  if (CaspenCMS::enableHdr())
    options[keyText(video_manager_keys::kHdrToneMapping)] = keyText(video_manager_keys::kOn);
  if (CaspenCMS::enableReuseDLTask())
    options[keyText(video_manager_keys::kReuseDlTask)] = keyText(video_manager_keys::kOn);
  auto& cms = CMSServiceShared();
  if (auto text = cms.getValue<std::string>(cms_keys::kCaspenStr); text && !text->empty()) {
    options[keyText(video_manager_keys::kCaspenStrOption)] = *text;
  }
  if (auto text = cms.getValue<std::string>(cms_keys::kAudioRendererName); text && !text->empty()) {
    options[keyText(video_manager_keys::kAudioRendererOption)] = *text;
  }
  return options;
}

// Player events to the host.

void VideoManager::_checkNotifyPlayerEvent(const std::string& event, const JsonMap& data) {
  if (std::find(kForwardedEvents.begin(), kForwardedEvents.end(), event) ==
      kForwardedEvents.end()) {
    return;
  }
  JsonMap params = Bridge4uvo::getVideoParams(videoState());
  params[keyText(video_manager_keys::kDuration)] = playerReadings().durationMs();
  params[keyText(video_manager_keys::kPosition)] = playerReadings().positionMs();
  if (event == video_manager_keys::kOnError) {
    Json error;
    if (auto found = data.find(keyText(video_manager_keys::kError));
        found != data.end() && found->second.is_object()) {
      error = found->second;
    } else {
      error = playerReadings().lastErrorJson();
    }
    JsonMap withError;
    withError[keyText(video_manager_keys::kErrType)] =
        error.is_object() ? error.value(video_manager_keys::kErrorType, Json()) : Json();
    withError[keyText(video_manager_keys::kErrCode)] =
        error.is_object() ? error.value(video_manager_keys::kErrorCode, Json()) : Json();
    for (auto& [key, value] : params) withError[key] = std::move(value);
    params = std::move(withError);
  }
  bridge4uvo().onPlayerEvent(event, std::move(params));
}

void VideoManager::_setupVideoFrame(int width, int height) {
  if (width > 0 && height > 0) tulo::spawn(windowService().adpateVideoFrameSize(width, height));
}

// Event-bus listeners.

void VideoManager::bindVideoEvent() {
  _setupCaspenLog();
  if (!m_listenersInstalled) {
    m_listenersInstalled = true;
    _installListeners();
  }
  CaspenController::instance().setPrereadListener(this);
}

void VideoManager::_setupCaspenLog() {
  auto& flag = caspenLogFlag();
  if (!flag) {
    flag = CMSServiceShared().getValue<bool>(cms_keys::kPlayerUlogEnable).value_or(false);
    return;
  }
  if (!*flag) return;
  eventBus().on(keyText(video_manager_keys::kOnCaspenLog),
                forManager(m_self, [](VideoManager&, const Json& data) {
                  const Json msg =
                      data.is_object() ? data.value(video_manager_keys::kMsg, Json()) : Json();
                  bridge4uvo().ulog(redactLogText(textOf(msg)));
                }));
}

void VideoManager::_installListeners() {
  auto& bus = eventBus();
  _videoChanged();
  bus.on(keyText(video_manager_keys::kOnInit),
         forManager(m_self,
                    [](VideoManager& m, const Json& data) { tulo::spawn(m._setUpInit(data)); }));
  _setupWakelock();
  bus.on(keyText(video_manager_keys::kOnComplete),
         forManager(m_self, [](VideoManager& m, const Json&) { m._watchPlayerOnComplete(); }));
  bus.on(keyText(video_manager_keys::kOnStartLoading),
         forManager(m_self, [](VideoManager& m, const Json&) {
           tulo::spawn(m.m_videoStartLoadingAni->checkShowStartLoadingAnimation(
               m.fileInfo(), m.vexoPlayer()));
         }));
  bus.on(keyText(video_manager_keys::kOnStat),
         forManager(m_self, [](VideoManager& m, const Json& data) { m._onStat(data); }));
  bus.on(keyText(video_manager_keys::kOnProgressUpdate),
         forManager(m_self, [](VideoManager& m, const Json& data) { m._onProgressUpdate(data); }));
  bus.on(keyText(video_manager_keys::kBeforeDestroy),
         forManager(m_self, [](VideoManager& m, const Json&) {
           m._cancelTimer();
           const NextDestroy next = std::exchange(m.m_nextDestroy, NextDestroy::endsVideo);
           if (next == NextDestroy::restartsNewPlayer) return;
           m._bridgeVideoStop();
           if (next == NextDestroy::endsFailedRendition)
             store().dispatch(UpdateVideoLoadingStatusAction{});
         }));
  bus.on(keyText(video_manager_keys::kOnSubtitlesRender),
         forManager(m_self, [](VideoManager& m, const Json& data) {
           const std::string text =
               data.is_object() ? textOf(data.value(video_manager_keys::kText, Json(""))) : "";
           m.notifyObserver([&text](VideoManagerEventObserver& observer) {
             observer.onDidRenderSubtitle(text);
           });
         }));
  bus.on(keyText(video_manager_keys::kOnDownloadSpeed),
         forManager(m_self, [](VideoManager& m, const Json& data) { m._onDownloadSpeed(data); }));
  bus.on(keyText(video_manager_keys::kOnError),
         forManager(m_self, [](VideoManager& m, const Json&) { m._onPlayerError(); }));
  bus.on(keyText(event_names::kOnFirstFrame),
         forManager(m_self, [](VideoManager& m, const Json&) { m._onMediaShown(); }));
}

// A player that fails before showing anything of its source (an address
// that answers with an error, a file that is not media) will not play: the
// video screen's overlay tells the failure and the video stands paused. A
// failure after the source was shown (a cut transfer) keeps the last
// picture under the buffering spinner, and a seek opens the stream again.
void VideoManager::_onPlayerError() {
  if (_hasShownMedia()) return;
  m_sourceFailed = true;
  const Json error = playerReadings().lastErrorJson();
  const Json code =
      error.is_object() ? error.value(video_manager_keys::kErrorCode, Json()) : Json();
  UpdateVideoLoadingStatusAction failed;
  // A record without a code (a network failure) shows the general message.
  failed.errorCode = code.is_number_integer() ? code.get<int>() : 0;
  failed.isLoading = false;
  failed.isTranscoding = false;
  store().dispatch(failed);
  UpdateVideoStateAction stopped;
  stopped.isPlaying = false;
  store().dispatch(stopped);
  notifyObserver([](VideoManagerEventObserver& observer) { observer.onPlayStateChange(false); });
}

// The tasks of the load have put the failure into the video slice (the
// overlay's message) and paused the video there.
void VideoManager::_checkPlayInfoFailed(bool loaded) {
  if (!loaded && videoState().error) m_sourceFailed = true;
}

bool VideoManager::_hasShownMedia() const {
  return m_positionMoved || playerReadings().hasFirstFrame();
}

// A stream that failed at its start can still come: the player opens it
// again on a play, a pause or a seek. Once it shows the source the failure
// is over, and the video is playing or paused as the player is.
void VideoManager::_onMediaShown() {
  if (!m_sourceFailed) return;
  m_sourceFailed = false;
  store().dispatch(UpdateVideoLoadingStatusAction{});
  const bool playing = playerReadings().isPlaying();
  UpdateVideoStateAction state;
  state.isPlaying = playing;
  store().dispatch(state);
  notifyObserver(
      [playing](VideoManagerEventObserver& observer) { observer.onPlayStateChange(playing); });
  // A player opened again paused sends no progress: the readout and the bar
  // learn its position and duration here. Told last, as what an observer
  // does on it (a seek that waited for the duration) sees the video shown.
  if (playerReadings().isInitialized()) {
    _notifyProgress(std::max<std::int64_t>(0, playerReadings().positionMs()),
                    std::max<std::int64_t>(0, playerReadings().durationMs()));
  }
}

void VideoManager::_forgetShownMedia() {
  _forgetPositionReadings();
  m_positionMoved = false;
  m_sourceFailed = false;
}

// A seek moves the position by itself, also on a player that shows nothing:
// the readings after it count from where it lands, so that seeks on
// consecutive ticks are not taken for playback.
void VideoManager::_forgetPositionReadings() {
  m_shownPosition.reset();
  m_positionAdvances = 0;
}

void VideoManager::_videoChanged() {
  eventBus().on(keyText(event_names::kVideoChanged),
                forManager(m_self, [](VideoManager& m, const Json& data) {
                  tulo::spawn(m._onVideoChanged(data));
                }));
}

QCoro::Task<> VideoManager::_onVideoChanged(Json data) {
  auto memory = reportMemoryInfo();
  co_await std::move(memory);
  auto showing = windowService().show();
  co_await std::move(showing);
  MediaSource source;
  try {
    source = MediaSource::fromMap(data);
  } catch (const MediaSourceError& e) {
    VnConsole::error(std::string("videoChanged: ") + e.what(), video_manager_keys::kTag, false);
    co_return;
  }
  if (source.sameMediaSource(m_mediaSource)) {
    VnConsole::info(keyText(video_manager_keys::kIgnoreVideoChanged) + source.toString(),
                    video_manager_keys::kTag);
    co_return;
  }
  // A source without a file id names nothing to switch to.
  if (!source.fid || source.fid->empty()) co_return;
  const std::string fid = *source.fid;
  SwitchVideoArgs args;
  args.fileName = source.fileName;
  args.newVideoSrc = std::move(source);
  auto switching = switchVideo(fid, std::move(args));
  co_await std::move(switching);
}

QCoro::Task<> VideoManager::_setUpInit(Json data) {
  useIdle().onEvent();
  auto& caspen = CaspenController::instance();
  co_await caspen.setMute();
  if (m_settingManager) {
    std::shared_ptr<VideoUserSetting> setting = co_await m_settingManager->setting();
    UpdateVideoStateAction volume;
    volume.volume = setting->volume;
    store().dispatch(volume);
    co_await caspen.setVolume(setting->volume);
  }
  const double speed = videoState().speed;
  if (speed != 1.0) co_await caspen.setSpeed(speed);
  try {
    const std::string hdr = co_await caspen.getOption();
    store().dispatch(UpdateHDRModeAction(equalsIgnoringCase(hdr, video_manager_keys::kHdrAnswer)));
  } catch (const std::exception& e) {
    VnConsole::error(std::string("is_hdr: ") + e.what(), video_manager_keys::kTag, false);
  }
  const std::string metaData = caspen.getMetaData();
  if (!tryJSONDecode<Json>(metaData)) {
    VnConsole::error("metadata is not JSON: " + metaData, video_manager_keys::kTag, false);
  }
  _setupVideoFrame(static_cast<int>(integerAt(data, video_manager_keys::kWidth)),
                   static_cast<int>(integerAt(data, video_manager_keys::kHeight)));
  _startTimerReportPlayProgress();
}

void VideoManager::_setupWakelock() {
  auto& bus = eventBus();
  bus.on(keyText(video_manager_keys::kOnStart), forManager(m_self, [](VideoManager&, const Json&) {
           videoStat().report(PlayerStat::playerStart);
           tulo::spawn(wakelock().enable());
         }));
  for (auto event :
       {video_manager_keys::kOnPause, video_manager_keys::kOnStop, video_manager_keys::kOnError}) {
    bus.on(keyText(event), forManager(m_self, [](VideoManager&, const Json&) {
             tulo::spawn(wakelock().disable());
           }));
  }
  bus.on(keyText(video_manager_keys::kOnComplete),
         forManager(m_self, [](VideoManager&, const Json&) {
           JsonMap bizArgs;
           bizArgs[keyText(video_manager_keys::kTimeConsuming)] = playerReadings().durationMs();
           videoStat().report(PlayerStat::playerEnd, bizArgs);
           tulo::spawn(wakelock().disable());
         }));
}

void VideoManager::_watchPlayerOnComplete() {
  VnConsole::info("onComplete " + m_mediaSource.fid.value_or(""), video_manager_keys::kTag);
  // A source that failed before showing anything has not played to its end:
  // it stays failed, and no next episode replaces it.
  if (_failedBeforeShown()) return;
  UpdateVideoStateAction stopped;
  stopped.isPlaying = false;
  store().dispatch(stopped);
  reportPlayProgress();
  // The last progress notice can lie up to one tick before the end (at 2x,
  // 600 ms of the video): the ended video shows its whole duration.
  if (playerReadings().isInitialized()) {
    const std::int64_t end = std::max<std::int64_t>(0, playerReadings().durationMs());
    if (end > 0 && m_lastProgressPosition != end) _notifyProgress(end, end);
  }
  notifyObserver([](VideoManagerEventObserver& observer) { observer.onPlayStateChange(false); });
  notifyObserver([](VideoManagerEventObserver& observer) { observer.onComplete(); });
  if (!m_mediaSource.fid || m_mediaSource.fid->empty()) return;
  tulo::spawn(_autoPlayNextVideo(*m_mediaSource.fid));
}

void VideoManager::_onStat(const Json& data) {
  const Json values =
      data.is_object() ? data.value(video_manager_keys::kValues, Json::object()) : Json::object();
  JsonMap decoded = tryJSONDecode<JsonMap>(values.dump()).value_or(JsonMap{});
  std::map<std::string, std::string> info;
  for (const auto& [key, value] : decoded) info[key] = textOf(value);
  videoReport().reportCaspenStatInfo(info);
  decoded.erase(keyText(video_manager_keys::kQuality));
  bridge4uvo().others(keyText(video_manager_keys::kStatEventId),
                      keyText(video_manager_keys::kCaspenStat), std::move(decoded));
}

void VideoManager::_onProgressUpdate(const Json& data) {
  const std::int64_t position =
      std::max<std::int64_t>(0, integerAt(data, video_manager_keys::kPosition));
  // Two advances in a row of the player's readings are playback; a failed
  // stream repeats its last position, and a seek starts the count again.
  if (!m_positionMoved) {
    m_positionAdvances = m_shownPosition && position > *m_shownPosition ? m_positionAdvances + 1 : 0;
    m_shownPosition = position;
    if (m_positionAdvances >= 2) {
      m_positionMoved = true;
      _onMediaShown();
    }
  }
  // A failed source has no position to follow (a seek sent on to its player
  // moves the player's reading, not the video): the bar, the time and the
  // next-episode countdown stay where they are.
  if (_failedBeforeShown()) return;
  if (position == m_lastProgressPosition) return;
  _notifyProgress(position,
                  std::max<std::int64_t>(0, integerAt(data, video_manager_keys::kDuration)));
}

void VideoManager::_notifyProgress(std::int64_t position, std::int64_t duration) {
  const std::int64_t clamped = std::min(position, duration);
  m_lastProgressPosition = clamped;
  notifyObserver([clamped, duration](VideoManagerEventObserver& observer) {
    observer.onDidUpdateProgress(std::chrono::milliseconds(clamped),
                                 std::chrono::milliseconds(duration));
  });
}

void VideoManager::_onDownloadSpeed(const Json& data) {
  m_downloadSpeedTimer.cancel();
  const double speed = realAt(data, video_manager_keys::kSpeed);
  const double kbPerSecond = speed / 1024.0;
  CommonUtil::throttle(
      [kbPerSecond] {
        UpdateVideoStateAction update;
        update.downloadSpeed = kbPerSecond;
        store().dispatch(update);
      },
      {.durationTime = 1000, .throttleId = keyText(video_manager_keys::kDownloadSpeedThrottle)});
  if (speed != 0) return;
  // The badge keeps showing the real zero each second, also when the throttle
  // dropped the report itself, until the next report or the end of the
  // start-up download.
  std::weak_ptr<VideoManager*> weak = m_self;
  m_downloadSpeedTimer = tulo::Timer::periodic(std::chrono::seconds(1), [weak] {
    auto alive = weak.lock();
    if (!alive) return;
    if (store().state().video.isFinishDownload) (*alive)->m_downloadSpeedTimer.cancel();
    UpdateVideoStateAction update;
    update.downloadSpeed = 0.0;
    store().dispatch(update);
  });
}

// Progress reports.

void VideoManager::_startTimerReportPlayProgress() {
  m_reportTimer.cancel();
  std::weak_ptr<VideoManager*> weak = m_self;
  m_reportTimer = tulo::Timer::periodic(std::chrono::seconds(180), [weak] {
    auto alive = weak.lock();
    if (!alive) return;
    VideoManager& manager = **alive;
    if (!manager.isPlaying()) return;
    JsonMap data;
    data[keyText(video_manager_keys::kC)] = keyText(video_manager_keys::kFunction);
    data[keyText(video_manager_keys::kD)] = keyText(video_manager_keys::kTime);
    data[keyText(video_manager_keys::kRealTime)] =
        durationText(std::chrono::milliseconds(playerReadings().positionMs()));
    bridge4uvo().event(keyText(video_manager_keys::kPlayTime), std::move(data));
    manager.reportPlayProgress();
  });
}

void VideoManager::_cancelTimer() {
  m_reportTimer.cancel();
  m_downloadSpeedTimer.cancel();
}

void VideoManager::reportPlayProgress(std::optional<int> pos) {
  const VideoState state = videoState();
  if (state.fid.empty()) return;
  const int dur = durationInSeconds();
  if (dur <= 0) return;
  const int p = pos.value_or(positionInSeconds());
  if (p > dur || m_mediaSource.isSharePreview || !state.canReportPlayProgress()) return;
  VnConsole::info(fmt::format("{}{}:{}", video_manager_keys::kReportProgress, p, state.fileName),
                  video_manager_keys::kTag);
  tulo::spawn(reportUserAct(p, state.fid, keyText(video_manager_keys::kPlaySource)));
}

void VideoManager::_bridgeVideoStop() {
  JsonMap data;
  data[keyText(video_manager_keys::kVideoDur)] = durationInSeconds();
  data[keyText(video_manager_keys::kPlayDur)] = positionInSeconds();
  data[keyText(video_manager_keys::kPlayT3)] =
      CommonUtil::currentTimeMillis() - videoReport().apiEndTime();
  data[keyText(video_manager_keys::kIsPrepared)] = isPrepared() ? 1 : 0;
  if (const auto& error = videoState().error) {
    data[keyText(video_manager_keys::kErrorCodeKey)] = error->code;
    data[keyText(video_manager_keys::kErrorMsg)] = error->showMsg();
  }
  bridge4uvo().others(keyText(video_manager_keys::kStopEventId),
                      keyText(video_manager_keys::kVideoStop), std::move(data));
}

// The first steps of a new video.

QCoro::Task<> VideoManager::destroy() {
  if (m_isPlayerCreated) {
    co_await CaspenController::instance().destroy();
  } else {
    reportStopWithoutPlayer();
  }
}

void VideoManager::reportStopWithoutPlayer() {
  if (!std::exchange(m_stopOwed, false)) return;
  _cancelTimer();
  _bridgeVideoStop();
}

void VideoManager::onPlayerPreread(CaspenController&) {
  UpdateVideoLoadingStatusAction loaded;
  loaded.isLoading = false;
  loaded.isTranscoding = false;
  store().dispatch(loaded);
  VnConsole::info(keyText(video_manager_keys::kOnPrepared) + m_mediaSource.fid.value_or(""),
                  video_manager_keys::kTag);
  std::weak_ptr<VideoManager*> weak = m_self;
  m_prereadReport = tulo::Timer::singleShot(std::chrono::milliseconds(200), [weak] {
    if (auto alive = weak.lock()) (*alive)->reportPlayProgress();
  });
  notifyObserver([](VideoManagerEventObserver& observer) { observer.onPrepread(); });
  _updateNextVideo(m_mediaSource.fid);
  reportPlayProgress();
}

void VideoManager::updateBusinessType(std::string from) {
  JsonMap params;
  params[keyText(video_manager_keys::kBFrom)] = from;
  bridge4uvo().baseParams(std::move(params));
  m_mediaSource.from = from;
  tulo::spawn(setStatOption("b_from=" + from));
}

void VideoManager::_resetPlayingStatus() {
  const VideoState state = videoState();
  UpdateVideoStateAction update;
  update.speed = state.speed;
  update.volume = state.volume;
  // The new source may have failed at once: it stays paused under its
  // error.
  update.isPlaying = !_failedBeforeShown();
  store().dispatch(update);
}

}  // namespace vorna
