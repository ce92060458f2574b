// The video manager's playback commands and its queries.
#include <fmt/format.h>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/effects/player_toast.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/utils/one_decimal.h"

namespace vorna {
namespace {

// Touches only the store; callers tell the observers themselves, after this, so an observer that
// reads the store finds the new state there.
void dispatchPlaying(bool playing) {
  UpdateVideoStateAction update;
  update.isPlaying = playing;
  store().dispatch(update);
}

// After the player was told to pause or toggle: the progress report, and
// the store and the observers follow what the player now says.
void followPlayer(VideoManager& manager) {
  manager.reportPlayProgress();
  // Read once, after the command, so that the store and the observers get the same value even if
  // the player changes again in between.
  const bool playing = manager.isPlaying();
  dispatchPlaying(playing);
  manager.notifyObserver(
      [playing](VideoManagerEventObserver& observer) { observer.onPlayStateChange(playing); });
}

}  // namespace

// Commands.

// A video that failed before showing anything is not prepared, yet its
// player may open the stream again on a play: the command goes to the player
// alone, and the video stays failed and paused until the player shows the
// source (seeks alike, with nothing told of a new position).
void VideoManager::play() {
  CaspenController::instance().play();
  if (_failedBeforeShown()) return;
  reportPlayProgress();
  // Sends true without asking the player, unlike pause() and smartPlay(), which read the state
  // back through followPlayer().
  dispatchPlaying(true);
  notifyObserver([](VideoManagerEventObserver& observer) { observer.onPlayStateChange(true); });
}

void VideoManager::pause() {
  CaspenController::instance().pause();
  if (_failedBeforeShown()) return;
  followPlayer(*this);
}

void VideoManager::smartPlay() {
  // Tested before isPrepared(), because a video that failed before showing is not prepared either
  // and the next check would drop the command that may reopen it.
  if (_failedBeforeShown()) {
    CaspenController::instance().smartPlay();
    return;
  }
  if (!isPrepared()) return;
  CaspenController::instance().smartPlay();
  followPlayer(*this);
}

void VideoManager::seekTo(int position, std::optional<SeekFrom> from) {
  // Done ahead of the failed check, so the earlier position readings are dropped on both paths
  // below.
  _forgetPositionReadings();
  if (_failedBeforeShown()) {
    tulo::spawn(CaspenController::instance().seekTo(position));
    return;
  }
  // Passes the target explicitly, since the player has not been told to seek yet and its own
  // position is still the old one.
  reportPlayProgress(position);
  notifyObserver([position, from](VideoManagerEventObserver& observer) {
    observer.onWillSeekPos(position, from);
  });
  // Spawned, not awaited: the lines after this run without waiting for the seek to finish.
  tulo::spawn(CaspenController::instance().seekTo(position));
  // A paused video starts here, so observers hear onWillSeekPos first and onPlayStateChange(true)
  // second, and play() sends a second progress report, this time without an explicit position.
  if (!isPlaying()) play();
}

void VideoManager::seekByKey(int position) {
  _forgetPositionReadings();
  if (_failedBeforeShown()) {
    tulo::spawn(CaspenController::instance().seekTo(position));
    return;
  }
  notifyObserver([position](VideoManagerEventObserver& observer) {
    observer.onWillSeekPos(position, std::nullopt);
  });
  auto seek = CaspenController::instance().seekTo(position);
  tulo::spawn(std::move(seek));
}

// Works in a fixed order: save the setting, set the player, update the store, report the click.
// Each co_await finishes before the next step, so the store shows the new volume only after the
// player call has returned. Without a setting manager the volume is still applied, just not saved.
QCoro::Task<> VideoManager::handleVolume(double volume) {
  if (m_settingManager) {
    auto setting = co_await m_settingManager->setting();
    setting->volume = volume;
    VnConsole::info(fmt::format("{}{}", video_manager_keys::kSaveVolume, volume),
                    video_manager_keys::kTag);
    co_await m_settingManager->save();
  }
  co_await CaspenController::instance().setVolume(volume);
  UpdateVideoStateAction update;
  update.volume = volume;
  store().dispatch(update);
  JsonMap data;
  data[keyText(video_manager_keys::kC)] = keyText(video_manager_keys::kFunction);
  data[keyText(video_manager_keys::kD)] = keyText(video_manager_keys::kVolume);
  bridge4uvo().click(keyText(video_manager_keys::kAdjustVolume), std::move(data));
}

// The argument is the volume shown now, not the one wanted. With 80 shown, 80 is remembered and 0
// applied; the next call gets 0 and brings 80 back. Both directions go through handleVolume(), so
// a mute is also saved and reported as volume 0. Setting the volume to 0 through handleVolume()
// directly leaves the remembered value alone.
QCoro::Task<> VideoManager::handleMute(double volume) {
  if (volume > 0) {
    m_lastVolume = volume;
    co_await handleVolume(0.0);
  } else {
    co_await handleVolume(m_lastVolume);
  }
}

void VideoManager::handleSpeed(std::optional<double> speed, std::optional<std::string> speedType) {
  JsonMap data;
  data[keyText(video_manager_keys::kC)] = keyText(video_manager_keys::kFunction);
  data[keyText(video_manager_keys::kD)] = keyText(video_manager_keys::kSpeedPlay);
  // Must be read before the dispatch below, while the store still holds the old speed.
  data[keyText(video_manager_keys::kSpeed)] = videoState().speed;
  // The report carries the requested speed unrounded: for 1.26 it says 1.26, while the player, the
  // store and the toast get 1.3. Without a speed the key stays, with an empty Json value.
  data[keyText(video_manager_keys::kSpeedNew)] = speed ? Json(*speed) : Json();
  data[keyText(video_manager_keys::kSpeedType)] = speedType ? Json(*speedType) : Json();
  bridge4uvo().click(keyText(video_manager_keys::kSpeedPlay), std::move(data));
  if (!speed) return;
  const double rounded = roundToOneDecimal(*speed);
  tulo::spawn(CaspenController::instance().setSpeed(rounded));
  UpdateVideoStateAction update;
  update.speed = rounded;
  store().dispatch(update);
  showPlayerToast(oneDecimalText(rounded) + keyText(video_manager_keys::kSpeedToastSuffix),
                  PlayerToastKind::speed);
}

void VideoManager::handleFullScreen() {
  // The change runs as its own task; the click report below does not wait for it.
  tulo::spawn(store().dispatch(changeFullScreen()));
  JsonMap data;
  data[keyText(video_manager_keys::kC)] = keyText(video_manager_keys::kFunction);
  data[keyText(video_manager_keys::kD)] = keyText(video_manager_keys::kFullscreen);
  bridge4uvo().click(keyText(video_manager_keys::kUseFullscreen), std::move(data));
  useIdle().onEvent();
}

QCoro::Task<bool> VideoManager::getCurrentVideoFrame(std::string path) {
  co_return co_await CaspenController::instance().getCurrentVideoFrame(std::move(path));
}

// Queries.

bool VideoManager::isPrepared() const {
  // The flag comes first, so the controller is not asked before a player has been created.
  return m_isPlayerCreated && CaspenController::instance().isPrepared();
}

// The player's own flag: local files and share previews have no file
// information, and their play state must still show.
bool VideoManager::isPlaying() const {
  return m_isPlayerCreated && playerReadings().isPlaying();
}

// Prefers the player's milliseconds and falls back to the file information's whole seconds, so a
// length can be shown before the player is initialized. A stored 90 becomes 90,000,000
// microseconds; with no file information or no duration the result is 0.
std::chrono::microseconds VideoManager::duration() const {
  if (playerReadings().isInitialized())
    return std::chrono::milliseconds(playerReadings().durationMs());
  const std::int64_t seconds = m_fileInfo && m_fileInfo->duration ? *m_fileInfo->duration : 0;
  return std::chrono::seconds(seconds);
}

std::chrono::microseconds VideoManager::playPos() const {
  if (playerReadings().isInitialized())
    return std::chrono::milliseconds(playerReadings().positionMs());
  return std::chrono::microseconds(0);
}

int VideoManager::positionInSeconds() const {
  // Integer division drops the fraction: 61,999 ms gives 61. Unlike playPos(), this does not check
  // isInitialized().
  return static_cast<int>(playerReadings().positionMs() / 1000);
}

// Has no fallback to the file information, so before the player is initialized it can differ from
// duration().
int VideoManager::durationInSeconds() const {
  return static_cast<int>(playerReadings().durationMs() / 1000);
}

std::shared_ptr<vexo::LumbraPlayerController> VideoManager::vexoPlayer() const {
  return CaspenController::instance().player();
}

// The pointer refers to a value inside the player, and the local shared_ptr that kept the player
// alive ends with this call. Use it at once and do not store it; nullptr means there is no player
// or it has no controller.
const vexo::VideoPlayerValue* VideoManager::controller() const {
  auto player = vexoPlayer();
  if (!player || !player->controller()) return nullptr;
  return &player->controller()->value();
}

VideoState VideoManager::videoState() const {
  return store().state().video;
}

// Returns a reference, not a copy as videoState() does, so a caller that needs the value across a
// later dispatch should copy it.
const std::optional<V2PlayData>& VideoManager::playData() const {
  return store().state().video.playData;
}

WindowState VideoManager::windowState() const {
  return store().state().window;
}

bool VideoManager::seriesEnable() const {
  return !m_mediaSource.isSharePreview && !m_mediaSource.isLocalVideo();
}

bool VideoManager::useSeriesData() const {
  // An empty series id counts as none.
  return m_mediaSource.seriesId && !m_mediaSource.seriesId->empty();
}

std::string VideoManager::videoPDirFid() const {
  return videoState().pdirFid;
}

// Picks the key under which the user's choices are shared between videos. The first switch governs
// both kinds of key: when it is off, the directory is not considered either. A loaded series wins
// over the directory.
std::optional<std::string> VideoManager::userSelectOptionsKey() const {
  if (!VideoUserInheritCMS::enableInheritInSeries()) return std::nullopt;
  if (const std::optional<VideoSeriesLists::Series> series =
          m_seriesLists ? m_seriesLists->series() : std::nullopt) {
    // Series "s1" with tab "t2" gives "s1_t2"; with no tab selected the series id stands in,
    // giving "s1_s1".
    return series->seriesId + "_" + series->selectedTabId.value_or(series->seriesId);
  }
  if (VideoUserInheritCMS::enableInheritInSameDir()) return videoPDirFid();
  return std::nullopt;
}

std::optional<VideoUserInheritOptions> VideoManager::userSelectOptions() const {
  return VideoUserInheritManager::instance().getUserSelectOptions(userSelectOptionsKey());
}

// Each key is present in the result: a missing text becomes "", and flags and numbers are sent as
// strings.
JsonMap VideoManager::statBizArgs() const {
  const std::optional<VideoSeriesLists::Series> series =
      m_seriesLists ? m_seriesLists->series() : std::nullopt;
  const bool inSeries = series && !series->seriesId.empty();
  JsonMap args;
  args[keyText(video_manager_keys::kIsCollection)] = inSeries ? "1" : "0";
  args[keyText(video_manager_keys::kCollectionTitle)] = series ? series->title : "";
  args[keyText(video_manager_keys::kFileId)] = m_fileInfo ? m_fileInfo->fid.value_or("") : "";
  args[keyText(video_manager_keys::kFileType)] = keyText(video_manager_keys::kVideo);
  args[keyText(video_manager_keys::kTitle)] = m_fileInfo ? m_fileInfo->fileName.value_or("") : "";
  args[keyText(video_manager_keys::kFormat)] =
      m_fileInfo ? m_fileInfo->formatType.value_or("") : "";
  args[keyText(video_manager_keys::kFileSource)] =
      m_fileInfo ? m_fileInfo->fileSource.value_or("") : "";
  // The structure is sent as JSON text inside a string, not as a nested object.
  args[keyText(video_manager_keys::kFileStruct)] =
      m_fileInfo && m_fileInfo->fileStruct ? Json(*m_fileInfo->fileStruct).dump() : "";
  // Whole seconds from the player, so 125,400 ms is sent as "125"; until the player is prepared it
  // is "0", even if the file information has a duration.
  args[keyText(video_manager_keys::kDuration)] =
      isPrepared() ? std::to_string(durationInSeconds()) : "0";
  return args;
}

}  // namespace vorna
