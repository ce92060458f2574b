// The video manager's changes of what plays: a switch to another file, a
// change of resolution, the next episode and the automatic play of it.
#include <utility>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_keys.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_manager.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/system_trelk.h"
#include "vorna_video_paly/utils/cancelable_operation.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/key_text.h"

namespace vorna {
namespace {

// A value of the record as text ("" when absent, JSON for other kinds).
std::string textAt(const Json& record, std::string_view key) {
  if (!record.is_object()) return {};
  auto found = record.find(key);
  if (found == record.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// Runs a switch started without waiting for it.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) {
  // The task is a by-value parameter, so this coroutine's frame owns it until the switch ends; the
  // bool is dropped.
  co_await std::move(task);
}

}  // namespace

// Switching to another file.

QCoro::Task<bool> VideoManager::switchVideo(std::string fid, SwitchVideoArgs args) {
  // The id stands in for a missing name in this log line only; _switchVideo gets an empty name in
  // that case.
  VnConsole::info(keyText(video_manager_keys::kSwitch) + args.fileName.value_or(fid),
                  video_manager_keys::kLoadingTag);
  // Progress belongs to the old source, so it is reported before destroy() and before
  // m_mediaSource is replaced.
  if (isPrepared()) reportPlayProgress();
  auto destroying = destroy();
  co_await std::move(destroying);
  auto switching = _switchVideo(std::move(fid), args.fileName.value_or(std::string()), args.from,
                                args.isAutoPlay, std::move(args.newVideoSrc));
  co_return co_await std::move(switching);
}

// Clears the old video's state, replaces m_mediaSource, tells the observers, loads the play
// information and hands it to the player, which is created first if there is none. The result is
// true only when the new source went through to the player; it is false when a later switch
// cancelled the load, the load gave nothing or no player could be made.
QCoro::Task<bool> VideoManager::_switchVideo(std::string fid, std::string fileName,
                                             VideoFromType from, bool isAutoPlay,
                                             std::optional<MediaSource> newVideoSrc) {
  Thunk reset = resetVideoPlayerInfo(fid);
  auto resetting = store().dispatch(std::move(reset));
  co_await std::move(resetting);
  // The member is emptied before cancel(), so code that runs during the cancellation finds no
  // pending load. The switch that was waiting on it leaves through its OperationCancelled branch.
  if (auto pending = std::exchange(m_playInfoOperation, nullptr)) pending->cancel();
  // The old source is gone from the player, and with it what it showed and
  // how it failed.
  _forgetShownMedia();
  UpdateVideoLoadingStatusAction loading;
  loading.isLoading = true;
  loading.isTranscoding = false;
  loading.fileName = fileName;
  store().dispatch(std::move(loading));
  auto memory = reportMemoryInfo();
  co_await std::move(memory);

  const bool fromCaller = newVideoSrc.has_value();
  // A copy, because m_mediaSource is overwritten below and the old series id is still needed
  // afterwards.
  const MediaSource oldSource = m_mediaSource;
  MediaSource source;
  if (fromCaller) {
    source = std::move(*newVideoSrc);
  } else {
    // Written into the old source first, since source.from is copied from there a few lines down;
    // the other order would carry over the previous code.
    m_mediaSource.from =
        keyText(isAutoPlay ? video_manager_keys::kFromAutoPlay : video_manager_keys::kFromSwitch);
    source.playerId = m_mediaSource.playerId;
    source.type = m_mediaSource.type;
    source.subType = m_mediaSource.subType;
    source.from = m_mediaSource.from;
    source.fid = fid;
    source.isAudio = false;
    source.playAuto = true;
    source.position = "0";
    source.cloudPos = false;
    source.audioMode = "normal";
    source.isSharePreview = false;
    // Blank for the moment: the old series id is put back after the source is installed, while the
    // course and note ids stay empty.
    source.seriesId = std::string();
    source.courseId = std::string();
    source.noteId = std::string();
    source.videoFromType = from;
  }
  // Applies to a caller's source too, so the fileName argument replaces the name it came with.
  source.fileName = fileName;
  m_mediaSource = std::move(source);
  updateBusinessType(m_mediaSource.from.value_or(std::string()));
  if (!fromCaller) {
    const std::string seriesId = oldSource.seriesId.value_or(std::string());
    VnConsole::info(keyText(video_manager_keys::kSyncSeries) + seriesId, video_manager_keys::kTag);
    // Keeps a switch between episodes inside its series. A source supplied by the caller is left
    // with the series id it brought.
    if (!seriesId.empty()) m_mediaSource.seriesId = seriesId;
  }
  // Runs after the series id is settled, so the observers see the final source, and before the
  // play information is requested.
  notifyObserver([this, from](VideoManagerEventObserver& observer) {
    observer.onWillPlayVideo(m_mediaSource, from);
  });

  auto operation = _startPlayInfoLoad();
  std::optional<PlayInfo> playInfo;
  try {
    auto value = operation->value();
    playInfo = co_await std::move(value);
  } catch (const OperationCancelled&) {
    // A later switch took over; it goes on from here.
    co_return false;
  }
  // Another switch may have stored its own load in the member by now; only this switch's load is
  // cleared.
  if (m_playInfoOperation == operation) m_playInfoOperation.reset();
  if (!playInfo) {
    _checkPlayInfoFailed(false);
    co_return false;
  }
  // Taken before _initVexoPlayer and used again after it, when a player exists and the question
  // would have a different answer.
  const bool newPlayer = !m_isPlayerCreated;
  if (newPlayer) {
    auto creating = _initVexoPlayer(*playInfo);
    co_await std::move(creating);
    // The factory could not make a player: there is nothing to start.
    if (!vexoPlayer()) co_return false;
  }
  if (newPlayer) m_nextDestroy = NextDestroy::restartsNewPlayer;
  // A QCoro task starts running when it is called, so _playNewVideo reaches its first suspension
  // inside this statement, with restartsNewPlayer in force. The mark is taken back before the
  // await, so a destroy that comes while the source is loading counts as the end of the video. The
  // check leaves alone a mark that something else changed meanwhile.
  auto starting = _playNewVideo(std::move(*playInfo));
  if (m_nextDestroy == NextDestroy::restartsNewPlayer) m_nextDestroy = NextDestroy::endsVideo;
  co_await std::move(starting);
  _resetPlayingStatus();
  co_return true;
}

QCoro::Task<> VideoManager::_playNewVideo(PlayInfo playInfo) {
  auto& caspen = CaspenController::instance();
  SetDataSourceArgs args;
  args.isPosition = false;
  args.pos = playInfo.position;
  args.title = playInfo.title;
  // _switchVideo already did this, but it has awaited several steps since, during which events of
  // the old source could still arrive.
  _forgetShownMedia();
  auto switching = caspen.setDataSource(std::move(playInfo.url), m_mediaSource,
                                        std::move(playInfo.headers), _caspenOptions(), args);
  co_await std::move(switching);
  // Sent once the new source is set; an empty format sends no option.
  if (!playInfo.supportsFormat.empty()) {
    auto option =
        caspen.setOption(keyText(video_manager_keys::kAddStat),
                         keyText(video_manager_keys::kSupportsFormat) + playInfo.supportsFormat);
    co_await std::move(option);
  }
}

// Resolution switch.

QCoro::Task<> VideoManager::handleToggleDataSource(int index, std::string url,
                                                   ToggleDataSourceArgs args) {
  // Without a key the choice applies to this playback only and is not saved.
  if (auto key = userSelectOptionsKey()) {
    auto saving = VideoUserInheritManager::instance().saveUserSelectOptions(*key, args.clarity);
    co_await std::move(saving);
  }
  handleRemoveSubtitle();
  // A copy of the slice, so the file's id and names stay readable through the dispatches and the
  // reset that follow.
  const VideoState state = videoState();
  UpdateFileInfoAction file;
  file.pdirFid = state.pdirFid;
  file.fid = state.fid;
  file.fileName = state.fileName;
  file.fileSource = state.fileSource;
  store().dispatch(std::move(file));
  Thunk reset = resetVideoPlayerInfo(state.fid);
  auto resetting = store().dispatch(std::move(reset));
  co_await std::move(resetting);
  // Headers from the caller replace the default pair as a whole; nothing is merged, so they must
  // bring any cookie or referer they need.
  TextMap headers = args.headers.value_or(
      TextMap{{keyText(effects_keys::kCookieHeader), videoState().playCookies},
              {keyText(effects_keys::kRefererHeader), Config::vornaUrl()}});
  videoReport().toggleImageQualityReportPre(args.clarity);
  auto& caspen = CaspenController::instance();
  // The failure of the rendition left behind is not the new one's: it is
  // cleared once the old rendition's stop has told it.
  if (_failedBeforeShown()) m_nextDestroy = NextDestroy::endsFailedRendition;
  // Must follow the _failedBeforeShown() check above, which asks about the old rendition. After
  // this call the same check, used again at the end, speaks of the new one.
  _forgetShownMedia();
  auto switching = caspen.setDataSource(std::move(url), m_mediaSource, std::move(headers),
                                        _caspenOptions(), SetDataSourceArgs{});
  co_await std::move(switching);
  // The mark is still set if nothing used it up while the source changed. It goes back to
  // endsVideo so that it cannot affect a later destroy, and the loading status is reset to its
  // defaults here.
  if (m_nextDestroy == NextDestroy::endsFailedRendition) {
    m_nextDestroy = NextDestroy::endsVideo;
    store().dispatch(UpdateVideoLoadingStatusAction{});
  }
  // An absent and an empty format both skip the option. Format "a" with clarity "b" sends
  // "supports_format=a&quality=b".
  if (args.supportsFormat && !args.supportsFormat->empty()) {
    auto option =
        caspen.setOption(keyText(video_manager_keys::kAddStat),
                         "supports_format=" + *args.supportsFormat + "&quality=" + args.clarity);
    co_await std::move(option);
  }
  // Published after setDataSource has finished, so the store does not name the new rendition
  // before the player has it.
  store().dispatch(UpdateSourceIndexAction(index));
  // The new rendition may have failed at once: it stays paused under its
  // error.
  UpdateVideoStateAction playing;
  playing.isPlaying = !_failedBeforeShown();
  store().dispatch(playing);
}

// Selects index -1, meaning no subtitle, and does not wait for the player to do it.
void VideoManager::handleRemoveSubtitle() {
  tulo::spawn(CaspenController::instance().selectSubtitle(-1));
}

// Next episode.

QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> VideoManager::findNextVideoFrom(
    std::string fid) {
  if (!seriesEnable()) co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
  // The local pointer keeps the lists alive across the await, whatever happens to the member
  // meanwhile.
  std::shared_ptr<VideoSeriesLists> lists = m_seriesLists;
  if (useSeriesData()) {
    auto finding = lists->nextInSeries(std::move(fid));
    co_return co_await std::move(finding);
  }
  auto finding = lists->nextInFolder(std::move(fid));
  co_return co_await std::move(finding);
}

// A share preview has no next episode: the answer is cleared and the observers get null. A missing
// fid changes nothing and notifies nobody. Otherwise the search runs in the background and
// _refreshNextVideo publishes its result.
void VideoManager::_updateNextVideo(std::optional<std::string> fid) {
  if (m_mediaSource.isSharePreview) {
    m_nextVideo = nullptr;
    notifyObserver([](VideoManagerEventObserver& observer) { observer.onNextPlayVideoChange({}); });
    return;
  }
  if (!fid) return;
  tulo::spawn(_refreshNextVideo(*fid));
}

QCoro::Task<> VideoManager::_refreshNextVideo(std::string fid) {
  // This coroutine is spawned, so the manager can go away during an await. The lists and the
  // series id are therefore taken up front, and members are touched after an await only once
  // `alive` has been checked.
  std::weak_ptr<VideoManager*> alive = m_self;
  std::shared_ptr<CloudVideoTabSeriesVideo> next;
  std::shared_ptr<VideoSeriesLists> lists = m_seriesLists;
  const std::string seriesId = m_mediaSource.seriesId.value_or(std::string());
  if (!seriesId.empty()) {
    const std::optional<VideoSeriesLists::Series> series = lists->series();
    // The loaded series is not the source's, for instance "A" loaded while the source names "B".
    // Leaving here keeps the current m_nextVideo and sends no notification.
    if (!series || series->seriesId != seriesId) co_return;
    auto finding = lists->nextInSeries(fid);
    next = co_await std::move(finding);
  } else {
    // The folder listing may still be loading, and a search in it would be too early.
    auto ready = lists->folderReady();
    co_await std::move(ready);
    if (alive.expired()) co_return;
    auto finding = lists->nextInFolder(fid);
    next = co_await std::move(finding);
  }
  // A refresh of a video that is no longer playing keeps the current answer.
  if (alive.expired() || m_mediaSource.fid != fid) co_return;
  m_nextVideo = next;
  notifyObserver(
      [&next](VideoManagerEventObserver& observer) { observer.onNextPlayVideoChange(next); });
}

// Reloads the lists for a file opened with origin `main`; other origins return early and keep the
// lists as they are. A series id takes precedence over the folder, and with neither nothing is
// loaded, but the next episode is still looked up and announced.
QCoro::Task<> VideoManager::initSeriesDataIfNeed(std::string fid) {
  if (!seriesEnable()) co_return;
  VnConsole::info(keyText(video_manager_keys::kFrom) + toString(m_mediaSource.videoFromType),
                  video_manager_keys::kSeriesTag);
  if (m_mediaSource.videoFromType != VideoFromType::main) co_return;
  const std::string seriesId = m_mediaSource.seriesId.value_or(std::string());
  std::shared_ptr<VideoSeriesLists> lists = m_seriesLists;
  // The previous series must be read before resetSeries() forgets it, or the comparison below
  // would take each load for a change of series.
  const std::optional<VideoSeriesLists::Series> prevSeries = lists->series();
  const std::string prevSeriesId = prevSeries ? prevSeries->seriesId : std::string();
  const std::string pdirFid =
      m_fileInfo ? m_fileInfo->pdirFid.value_or(std::string()) : std::string();
  const std::string prevPdirFid = lists->listedFolder();
  VnConsole::info(keyText(video_manager_keys::kSeriesIdPrev) + prevSeriesId +
                      keyText(video_manager_keys::kCur) + seriesId,
                  video_manager_keys::kSeriesTag);
  VnConsole::info(keyText(video_manager_keys::kPdirFidPrev) + prevPdirFid +
                      keyText(video_manager_keys::kCur) + pdirFid,
                  video_manager_keys::kSeriesTag);
  lists->resetSeries();
  const auto refresh = [this](VideoEventStatus status) {
    notifyObserver(
        [status](VideoManagerEventObserver& observer) { observer.onRefreshSeriesData(status); });
  };
  if (!seriesId.empty()) {
    VnConsole::info(keyText(video_manager_keys::kUseSeries) + seriesId,
                    video_manager_keys::kSeriesTag);
    // `begin` is sent only when the series changes, `end` after each load. Going from "A" to "B"
    // gives both, reloading "A" gives `end` alone, so observers must accept an `end` without a
    // `begin`.
    if (seriesId != prevSeriesId) refresh(VideoEventStatus::begin);
    const std::int64_t shotAt = m_fileInfo ? m_fileInfo->lShotAt.value_or(0) : 0;
    auto loading = lists->loadSeries(seriesId, fid, m_mediaSource.fileName.value_or(""), shotAt);
    co_await std::move(loading);
    refresh(VideoEventStatus::end);
  } else if (!pdirFid.empty()) {
    VnConsole::info(keyText(video_manager_keys::kUseDir) + pdirFid, video_manager_keys::kSeriesTag);
    if (pdirFid != prevPdirFid) refresh(VideoEventStatus::begin);
    // The file information's name wins unless it is missing or empty; then the source's name is
    // used, and "" if that is missing too.
    const std::string fileName =
        m_fileInfo && m_fileInfo->fileName && !m_fileInfo->fileName->empty()
            ? *m_fileInfo->fileName
            : m_mediaSource.fileName.value_or("");
    auto loading = lists->loadFolder(fid, pdirFid, fileName);
    co_await std::move(loading);
    refresh(VideoEventStatus::end);
  }
  auto finding = findNextVideoFrom(fid);
  // Looked up after the loading above, so the answer comes from the refreshed lists.
  m_nextVideo = co_await std::move(finding);
  notifyObserver(
      [this](VideoManagerEventObserver& observer) { observer.onNextPlayVideoChange(m_nextVideo); });
}

// Completion and the automatic next episode.

QCoro::Task<> VideoManager::_autoPlayNextVideo(std::string fid) {
  std::weak_ptr<VideoManager*> alive = m_self;
  if (!m_settingManager) co_return;
  auto reading = m_settingManager->setting();
  std::shared_ptr<VideoUserSetting> setting = co_await std::move(reading);
  // Missing settings count as automatic play switched off.
  if (alive.expired() || !setting || !setting->autoPlayNextSeries) co_return;
  if (windowState().windowStyle == WindowStyle::pip) co_return;
  // Works once: it skips this automatic play and clears itself. The exits above come first and
  // leave it set for the next completion.
  if (m_cancelNextAutoPlay) {
    m_cancelNextAutoPlay = false;
    co_return;
  }
  auto finding = findNextVideoFrom(fid);
  std::shared_ptr<CloudVideoTabSeriesVideo> next = co_await std::move(finding);
  if (alive.expired()) co_return;
  // An absent entry or record becomes an empty object, so the file id reads as "" and the check
  // below ends the method.
  const Json record = next && next->json ? *next->json : Json::object();
  const std::string nextFid = textAt(record, video_manager_keys::kFid);
  VnConsole::info(keyText(video_manager_keys::kOnAutoPlayNextVideo) + nextFid,
                  video_manager_keys::kTag);
  // A record without a file id names nothing to play.
  if (!next || nextFid.empty()) co_return;
  SwitchVideoArgs args;
  args.fileName = textAt(record, video_manager_keys::kFileName);
  args.isAutoPlay = true;
  auto switching = switchVideo(nextFid, std::move(args));
  // Not awaited, so the report below counts an automatic play that was started, whatever the
  // switch later returns.
  tulo::spawn(ignoreResult(std::move(switching)));
  JsonMap bizArgs;
  bizArgs[keyText(video_manager_keys::kResult)] = keyText(video_manager_keys::kSuccess);
  m_seriesLists->reportAutoPlaySuccess(bizArgs);
}

}  // namespace vorna
