// The audio manager: the audio player's creation, its events, the host
// notifications of the "simple" mode, track and file switches, the progress
// timer and the audio commands.
#include "vorna_video_paly/store/effects/manager/audio_manager.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <utility>

#include "tulo/error_zone.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/play_info_tasks.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/utils/one_decimal.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

constexpr std::string_view kAudioManagerTag = "AudioManager";
constexpr std::string_view kSimple = "simple";
constexpr std::string_view kNormal = "normal";
constexpr std::string_view kOnInit = "onInit";
constexpr std::string_view kOnStop = "onStop";
constexpr std::string_view kOnComplete = "onComplete";
constexpr std::string_view kOnStat = "onStat";
constexpr std::string_view kOnValueUpdate = "onPlayerValueUpdate";
constexpr std::string_view kOnFirstFrame = "onFirstFrame";
constexpr std::string_view kOnError = "onError";
constexpr std::string_view kOnProgressUpdate = "onProgressUpdate";
constexpr std::string_view kBeforeDestroy = "beforeDestroy";
constexpr std::string_view kToggleThrottle = "toggleAudio";
constexpr std::int64_t kToggleWindowMs = 1000;
constexpr std::int64_t kNotifyStepMs = 500;
constexpr auto kReportPeriod = std::chrono::seconds(7);

// Integer division drops the fraction, so a position of 1999 ms counts as 1 s here and in the
// statistics and store times built on it.
int positionSeconds() {
  return static_cast<int>(playerReadings().positionMs() / 1000);
}
int durationSeconds() {
  return static_cast<int>(playerReadings().durationMs() / 1000);
}

JsonMap clickData(std::string_view action) {
  JsonMap data;
  data["c"] = "function";
  data["d"] = keyText(action);
  return data;
}

}  // namespace

// The first track's play time is counted from the launch time. _toggleDataSource moves this start
// for the tracks after it.
AudioManager::AudioManager() : m_playStartTime(internal::launchT0()) {}

AudioManager::~AudioManager() {
  m_timer.cancel();
}

AppState AudioManager::state() const {
  return store().state();
}

bool AudioManager::isPrepared() const {
  return CaspenController::instance().isPrepared();
}

// Built anew on each call, so a source switch sends the cookie text held at that moment rather
// than the one from the player's creation.
TextMap AudioManager::_playHeaders() const {
  return {{"cookie", desktopChannel().cookieText()}, {"referer", Config::vornaUrl()}};
}

// The statistics text is read from m_mediaSource, so that member must already hold the new source
// when this is called. A missing field leaves its value blank, as in "b_type=&b_stype=".
TextMap AudioManager::_caspenOptions() const {
  return {
      {"rw.instance.ks_hwa_enable", "1"},
      {"rw.instance.enable_audio_mode", "1"},
      {"rw.instance.enable_bg_playing", "true"},
      {"rw.instance.add_stat",
       fmt::format("b_type={}&b_stype={}&b_from={}&b_module=8", m_mediaSource.type.value_or(""),
                   m_mediaSource.subType.value_or(""), m_mediaSource.from.value_or(""))},
  };
}

QCoro::Task<std::shared_ptr<LumbraPlayerController>> AudioManager::createAudio(MediaSource source) {
  // Stored first, because _caspenOptions below reads the source from the member.
  m_mediaSource = std::move(source);
  auto created =
      CaspenController::instance().createAudio(m_mediaSource, _playHeaders(), _caspenOptions());
  auto player = co_await std::move(created);
  co_return player;
}

void AudioManager::observer() {
  // m_self is a shared cell holding this manager's address. It expires with the manager, so a
  // handler that fails to lock it returns without touching freed memory.
  std::weak_ptr<AudioManager*> weak = m_self;
  // Without a player nothing is added and a later call can still do it. Once m_playerObserver is
  // set, another call adds no second handler, which would count and report each event twice.
  if (auto player = CaspenController::instance().player(); player && !m_playerObserver) {
    m_playerObserver = vexo::makeVideoObserver([weak](const vexo::VideoStateEvent& event) {
      auto alive = weak.lock();
      if (!alive) return;
      // An exception from the handler is logged here instead of passing into the player's own
      // event delivery.
      try {
        const Json data = event.data ? event.data->toJson() : Json::object();
        (*alive)->_onPlayerEvent(event.name, data);
      } catch (const std::exception& e) {
        VnConsole::error(std::string("audio player event: ") + e.what(), keyText(kAudioManagerTag),
                         false);
      }
    });
    player->addVideoObserver(m_playerObserver);
  }
  // The bus listeners are not tied to a player, so they have their own flag: they are registered
  // once even when the first call found no player.
  if (m_observing) return;
  m_observing = true;
  auto& bus = eventBus();
  bus.on(keyText(event_names::kAudioChanged), [weak](const std::any& argument) {
    auto alive = weak.lock();
    if (!alive) return;
    try {
      tulo::spawn((*alive)->_onAudioChanged(eventJson(argument)));
    } catch (const std::exception& e) {
      VnConsole::error(std::string("audioChanged: ") + e.what(), keyText(kAudioManagerTag), false);
    }
  });
  // Stops the progress reports until the next "onInit" starts the timer again.
  bus.on(keyText(kBeforeDestroy), [weak](const std::any&) {
    if (auto alive = weak.lock()) (*alive)->m_timer.cancel();
  });
}

// Player events.

void AudioManager::_onPlayerEvent(const std::string& name, const Json& data) {
  // The play state is stored before the steps below, so they and the host notification read the
  // store with this event already applied. Names missing from the table leave the state alone.
  const auto& states = playState();
  if (auto found = states.find(name); found != states.end()) {
    UpdateAudioStateAction update;
    update.playState = found->second;
    store().dispatch(update);
  }
  if (name == kOnInit) _onInit();
  if (name == kOnStop || name == kOnComplete) _factReportPlayStatistics();
  if (name == kOnStat) _onStat(data);
  if (name == kOnComplete) {
    const AudioState audio = state().audio;
    if (!audio.isNext) {
      // The advance goes through the same checks as a click. After the last of three tracks (idx
      // 2) it asks for index 3, which _toggleDataSource refuses with a log line, so playback ends
      // there.
      handleToggleDataSource(audio.idx + 1, false);
      ++m_autoContinueCount;
      JsonMap params;
      params["continuously_count_auto"] = m_autoContinueCount;
      bridge4uvo().baseParams(std::move(params));
    }
  }
  // While the user drags, seekTo owns the shown position; taking the player's readings here would
  // pull the bar back under the pointer.
  if (name == kOnValueUpdate && !m_isDragging) {
    UpdateAudioTimeAction times;
    times.duration = durationSeconds();
    times.playPos = positionSeconds();
    times.curPos = times.playPos;
    store().dispatch(times);
  }
  _checkNotifyPlayerEvent(name, data.is_object() ? data.get_ref<const JsonMap&>() : JsonMap{});
}

void AudioManager::_onInit() {
  _startTimerReportPlayProgress();
  auto& caspen = CaspenController::instance();
  try {
    auto& cms = CMSServiceShared();
    if (auto value = cms.getValue<std::string>(cms_keys::kCaspenStr); value && !value->empty()) {
      tulo::spawn(caspen.setOption("rw.instance.caspen_str", *value));
    }
    if (auto value = cms.getValue<std::string>(cms_keys::kAudioRendererName);
        value && !value->empty()) {
      tulo::spawn(caspen.setOption("rw.instance.audio_renderer_name", *value));
    }
  } catch (...) {
    // Exceptions carry no stack trace: the error's type stands in for it.
    const std::exception_ptr error = std::current_exception();
    Trelk::logError(tulo::describeException(error), tulo::exceptionTypeName(error),
                    "cms Parse error");
  }
  // The speed kept in the store is put on the player at each initialisation, so the user's choice
  // carries over. At 1.0 no call is made.
  const double speed = state().audio.speed;
  if (speed != 1.0) tulo::spawn(caspen.setSpeed(speed));
}

void AudioManager::_onStat(const Json& data) {
  // Data that is not an object, or that lacks "values", becomes an empty object, so the statistic
  // is still sent but with no fields.
  const Json values = data.is_object() ? data.value("values", Json::object()) : Json::object();
  JsonMap decoded = tryJSONDecode<JsonMap>(values.dump()).value_or(JsonMap{});
  bridge4uvo().others("12009", "caspen_stat", std::move(decoded));
}

void AudioManager::_factReportPlayStatistics() {
  JsonMap data;
  data["audio_dur"] = durationSeconds();
  data["play_dur"] = positionSeconds();
  data["play_result"] = "0";
  // Wall-clock milliseconds since the track's start, pauses included, unlike play_dur, which is
  // the position reached in seconds.
  data["play_t3"] = CommonUtil::currentTimeMillis() - m_playStartTime;
  bridge4uvo().others("12003", "audio_stop", std::move(data));
}

void AudioManager::_startTimerReportPlayProgress() {
  // Cancelled first so that a repeated "onInit" restarts the period and leaves one timer running.
  m_timer.cancel();
  m_timer = tulo::Timer::periodic(kReportPeriod, [] {
    // The timer keeps ticking through a pause; such ticks just send nothing.
    if (!playerReadings().isPlaying()) return;
    auto report = reportUserAct(positionSeconds(), store().state().video.fid, "PLAY_AUDIO");
    tulo::spawn(std::move(report));
  });
}

// Host notifications.

void AudioManager::_checkNotifyPlayerEvent(const std::string& name, const JsonMap& data) {
  if (state().audio.audioMode != kSimple) return;
  std::optional<JsonMap> sent = _notifyData(name, data);
  if (sent) bridge4uvo().onPlayerEvent(name, std::move(*sent));
}

std::optional<JsonMap> AudioManager::_notifyData(const std::string& name, const JsonMap& data) {
  JsonMap params = Bridge4uvo::getAudioParams(state().audio);
  params["duration"] = playerReadings().durationMs();
  params["position"] = playerReadings().positionMs();
  JsonMap sent;
  if (name == kOnFirstFrame) {
    sent["width"] = 0;
    sent["height"] = 0;
  } else if (name == kOnError) {
    // The event's own error object wins; otherwise the player's last recorded error is used. If
    // neither is an object, or a field is absent, the host receives null for it.
    Json error;
    if (auto found = data.find("error"); found != data.end() && found->second.is_object()) {
      error = found->second;
    } else {
      error = playerReadings().lastErrorJson();
    }
    sent["errType"] = error.is_object() ? error.value("type", Json()) : Json();
    sent["errCode"] = error.is_object() ? error.value("code", Json()) : Json();
  } else if (name == kOnProgressUpdate) {
    const auto found = data.find("position");
    const std::int64_t position = found != data.end() && found->second.is_number()
                                      ? static_cast<std::int64_t>(found->second.get<double>())
                                      : 0;
    // The distance is measured from the last position sent, not the last one seen, so small steps
    // add up. With 0 sent last, 250 is dropped and 500 goes out. The absolute value lets a jump
    // back from 10000 to 9000 through as well.
    if (std::llabs(position - m_lastNotifiedPosition) < kNotifyStepMs) return std::nullopt;
    m_lastNotifiedPosition = position;
  }
  // The event's own fields come first, the track's parameters after them.
  JsonMap ordered = std::move(sent);
  // emplace does not overwrite, so when a key exists in both, the event's own value stays.
  for (auto& [key, value] : params) ordered.emplace(key, std::move(value));
  return ordered;
}

// Track switches.

void AudioManager::handleToggleDataSource(int index, bool isClick) {
  std::weak_ptr<AudioManager*> weak = m_self;
  // Clicks and the automatic advance share one throttle id, so an advance that falls within 1000
  // ms of an accepted click is dropped too.
  CommonUtil::throttle(
      [weak, index, isClick] {
        auto alive = weak.lock();
        if (!alive) return;
        tulo::spawn((*alive)->_toggleDataSource(index, isClick));
      },
      {.durationTime = kToggleWindowMs, .throttleId = keyText(kToggleThrottle)});
}

QCoro::Task<std::optional<AudioRequestData>> AudioManager::_loadAudioInfo(std::string fid) {
  auto task = store().dispatch(audioInfo(std::move(fid)));
  auto data = co_await std::move(task);
  co_return data;
}

QCoro::Task<> AudioManager::_toggleDataSource(int index, bool isClick) {
  // A copy, so the playlist and index checked here stay the same across the awaits below even if
  // the store changes meanwhile.
  const AudioState audio = state().audio;
  if (index == audio.idx || !isPrepared()) co_return;
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // number.
  if (index < 0 || static_cast<std::size_t>(index) >= audio.playList.size()) {
    VnConsole::error(fmt::format("no track at {}", index), keyText(kAudioManagerTag), false);
    co_return;
  }
  // The automatic advance follows "onComplete", which already sent the stop
  // statistic of the track that ended.
  if (isClick) _factReportPlayStatistics();
  // Must follow the stop statistic above, which subtracts the old start time; set earlier, the
  // ended track would report a play time near zero.
  m_playStartTime = CommonUtil::currentTimeMillis();
  if (isClick) {
    ++m_clickContinueCount;
    JsonMap params;
    params["continuously_count"] = m_clickContinueCount;
    bridge4uvo().baseParams(std::move(params));
  }
  const std::string fid = audio.playList[static_cast<std::size_t>(index)].fid.value_or("");
  auto load = _loadAudioInfo(fid);
  std::optional<AudioRequestData> data = co_await std::move(load);
  // A failed load leaves the current track playing and the stored index unchanged.
  if (!data || data->fid.value_or("").empty()) co_return;
  SetDataSourceArgs args;
  // A track reached by the automatic advance plays on from its beginning.
  args.autoPlay = true;
  args.isPosition = false;
  // A clicked track resumes at its saved time, or at 0 when none is saved.
  args.pos =
      isClick && data->lastPlayInfo ? static_cast<int>(data->lastPlayInfo->time.value_or(0)) : 0;
  auto switched = CaspenController::instance().setDataSource(
      data->audioUrl.value_or(""), m_mediaSource, _playHeaders(), _caspenOptions(), args);
  co_await std::move(switched);
  JsonMap stat;
  stat["fid"] = fid;
  bridge4uvo().others("12002", "audio_play", std::move(stat));
  // Published only once the switch has completed, so the list does not mark a track whose loading
  // failed.
  store().dispatch(UpdateCurAudioIndexAction(index));
  eventBus().emit(keyText(event_names::kOnManualCut), Json(index));
}

// Taken by value because the coroutine can outlive the listener call that started it.
QCoro::Task<> AudioManager::_onAudioChanged(Json data) {
  auto player = CaspenController::instance().player();
  if (!player || !player->controller()) {
    VnConsole::info("audioChanged before the audio player, ignored", keyText(kAudioManagerTag));
    co_return;
  }
  MediaSource source;
  try {
    source = MediaSource::fromMap(data, true);
  } catch (const MediaSourceError& e) {
    VnConsole::error(std::string("audioChanged: ") + e.what(), keyText(kAudioManagerTag), false);
    co_return;
  }
  if (source.sameMediaSource(m_mediaSource)) {
    VnConsole::info("audioChanged for the audio playing, ignored", keyText(kAudioManagerTag));
    co_return;
  }
  // Replaced before the load, so a repeat of the same request during the load is ignored above,
  // and the options below describe the new file.
  m_mediaSource = source;
  // Dispatched before initializeAudioInfo, which looks at the audio state to decide whether to
  // load a playlist; only the "normal" mode asks for one.
  UpdateAudioPlayerInfoAction info;
  info.playerId = m_mediaSource.playerId;
  info.requestPlaylist = m_mediaSource.audioMode == kNormal;
  info.audioMode = m_mediaSource.audioMode;
  store().dispatch(info);
  auto load = store().dispatch(initializeAudioInfo(m_mediaSource));
  std::optional<AudioRequestData> audio = co_await std::move(load);
  // Without an address the player keeps its old source and the window is not brought up.
  if (!audio || audio->audioUrl.value_or("").empty()) co_return;
  SetDataSourceArgs args;
  args.autoPlay = m_mediaSource.playAuto;
  args.isPosition = false;
  args.pos = audio->lastPlayInfo ? static_cast<int>(audio->lastPlayInfo->time.value_or(0)) : 0;
  auto switched = CaspenController::instance().setDataSource(
      *audio->audioUrl, m_mediaSource, _playHeaders(), _caspenOptions(), args);
  co_await std::move(switched);
  auto shown = windowService().show();
  co_await std::move(shown);
}

// Commands.

void AudioManager::seekTo(int seconds, bool dragging) {
  m_isDragging = dragging;
  if (dragging) {
    // playPos follows the pointer while curPos keeps the player's real position. The player itself
    // is moved only by the call with dragging false, so one drag causes one seek.
    UpdateAudioTimeAction times;
    times.playPos = seconds;
    times.curPos = positionSeconds();
    store().dispatch(times);
    return;
  }
  bridge4uvo().click("audio_seek", clickData("seek"));
  tulo::spawn(CaspenController::instance().seekTo(seconds));
}

void AudioManager::pause() {
  auto& caspen = CaspenController::instance();
  // Only the player call depends on a player; the click statistic is sent either way.
  if (caspen.player()) caspen.pause();
  bridge4uvo().click("audio_pause", clickData("pause"));
}

void AudioManager::smartPlay() {
  if (!isPrepared()) return;
  // Read before the toggle, so the statistic names what the click is about to do: a playing track
  // reports a pause.
  if (playerReadings().isPlaying()) {
    bridge4uvo().click("audio_pause", clickData("pause"));
  } else {
    bridge4uvo().click("audio_play", clickData("play"));
  }
  CaspenController::instance().smartPlay();
}

void AudioManager::handleSpeed(std::optional<double> rate) {
  if (!rate) return;
  // The statistic, the player and the store all get the same rounded value; 1.52 becomes 1.5.
  const double speed = roundToOneDecimal(*rate);
  JsonMap data = clickData("speed");
  data["speed_new"] = speed;
  bridge4uvo().click("audio_speed", std::move(data));
  tulo::spawn(CaspenController::instance().setSpeed(speed));
  // Stored so that _onInit can apply the speed again.
  UpdateAudioStateAction update;
  update.speed = speed;
  store().dispatch(update);
}

void AudioManager::handleVolume(std::optional<double> volume) {
  if (!volume) return;
  // Rounded as the speed is, 45.67 to 45.7, but sent only to the statistic and the player, not to
  // the store.
  const double rounded = roundToOneDecimal(*volume);
  JsonMap data = clickData("volume");
  data["volume_new"] = rounded;
  bridge4uvo().click("audio_volume", std::move(data));
  tulo::spawn(CaspenController::instance().setVolume(rounded));
}

namespace internal {

void setMediaSource(AudioManager& manager, MediaSource source) {
  manager.m_mediaSource = std::move(source);
}

void cancelReportTimer(AudioManager& manager) {
  manager.m_timer.cancel();
}

}  // namespace internal

}  // namespace vorna
