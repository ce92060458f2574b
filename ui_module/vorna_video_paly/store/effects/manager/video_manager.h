#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_series_lists.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"
#include "vorna_video_paly/store/video_from_type.h"
#include "vorna_video_paly/store/video_switch_option.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

class BizEpisodeService;
class DataService;
class VideoStartLoadingAni;
class VideoUserSettingManager;
class VideoManager;
template <class T>
class CancelableOperation;

namespace internal {
// Test seams: put a manager that was not launched, or whose player a test
// fakes, into a state that its own flow reaches.
void setMediaSource(VideoManager& manager, MediaSource source);
void setPlayerCreated(VideoManager& manager, bool created);
void setSettingManager(VideoManager& manager, std::shared_ptr<VideoUserSettingManager> settings);
void setNextVideo(VideoManager& manager, std::shared_ptr<CloudVideoTabSeriesVideo> next);
void setCancelNextAutoPlay(VideoManager& manager, bool cancelled);
}  // namespace internal

// Named arguments of VideoManager::handleToggleDataSource: the resolution's
// name, the request headers (none sends the play cookies and the referer)
// and its "supports_format" text.
struct ToggleDataSourceArgs {
  std::string clarity;
  std::optional<TextMap> headers;
  std::optional<std::string> supportsFormat;
};

// The one manager of video playback (`videoManager`, created on first use):
// it owns the media source that plays, creates the player through the player
// factory once the play information has loaded, turns the player's events on
// the event bus into store actions, host events and reports, and tells its
// observers (screens and panels) of play-state changes. Its record is its
// own: other code reads it through the queries below and changes it only
// through the commands. A screen that needs only the commands, the queries
// or the observer list includes that face alone (videoCommands(),
// videoQueries(), videoObservers()). Tests put a recording manager in its
// place with setInstance, or a fake of one face with that face's setInstance.
// UI event loop only.
class VideoManager : public CaspenPrereadListener,
                     public VideoManagerCommands,
                     public VideoManagerQueries,
                     public VideoManagerObservers {
 public:
  VideoManager();
  virtual ~VideoManager();
  VideoManager(const VideoManager&) = delete;
  VideoManager& operator=(const VideoManager&) = delete;

  static VideoManager& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<VideoManager> manager);

  // ---- Set-up and player creation ----

  // At start-up, before the window service starts: creates the per-user
  // settings for the launch `uid` and the manager's own media source from the
  // launch arguments. Synchronous.
  void launch() override;
  // Binds the listeners and the keyboard, fetches the cookies, loads the
  // play information and creates the player with it. Called by the video
  // screen when it is first built.
  QCoro::Task<> createPlayer() override;
  // Installs the event-bus listeners (the log listener at every call, the
  // others once) and makes this manager the factory's prepared listener.
  virtual void bindVideoEvent();
  // Registers the manager's "videoChanged" listener on the event bus.
  virtual void _videoChanged();
  // Called by the player factory when a player reports that it is prepared.
  void onPlayerPreread(CaspenController& controller) override;
  // Destroys the current player (when one was created) and waits for it;
  // without one, the video announced without a player reports its stop.
  virtual QCoro::Task<> destroy();
  void reportStopWithoutPlayer() override;

  // ---- Observers ----

  // Observer list, in registration order, without duplicates. A
  // notification walks the list as it was when it began: an observer removed
  // meanwhile is skipped, one added meanwhile waits for the next one.
  void addObserver(VideoManagerEventObserver* observer) override;
  void removeObserver(VideoManagerEventObserver* observer) override;
  void notifyObserver(const std::function<void(VideoManagerEventObserver&)>& callback) override;
  const std::vector<VideoManagerEventObserver*>& observers() const override { return m_observers; }
  // Tells every observer that the file information changed.
  void notifyDidUpdateFileInfo() override;

  // ---- Switching media and the next episode ----

  // Switches to another file (see SwitchVideoArgs); true when the new video
  // started.
  QCoro::Task<bool> switchVideo(std::string fid, SwitchVideoArgs args) override;
  // Switches the playing video to the resolution at `index` of the video
  // state's list, whose play address is `url`.
  virtual QCoro::Task<> handleToggleDataSource(int index, std::string url,
                                               ToggleDataSourceArgs args);
  // Selects no subtitle track on the player.
  virtual void handleRemoveSubtitle();
  // Sets the business source code of the current media.
  virtual void updateBusinessType(std::string from);
  virtual void _resetPlayingStatus();
  // Loads the series or folder list of the file once its information is
  // known.
  QCoro::Task<> initSeriesDataIfNeed(std::string fid) override;
  // The episode after `fid` in the series or folder, or none.
  virtual QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> findNextVideoFrom(std::string fid);
  // The user cancelled the coming automatic next episode in its alert: the
  // next completion that could switch does not.
  void skipNextAutoPlay() override { m_cancelNextAutoPlay = true; }

  // ---- Playback commands ----

  void play() override;
  void pause() override;
  // Toggles play and pause once the player is prepared.
  void smartPlay() override;
  // Seeks to whole seconds and plays when paused.
  void seekTo(int position, std::optional<SeekFrom> from = std::nullopt) override;
  void seekByKey(int position) override;
  // Saves and applies a volume of 0 to 100.
  QCoro::Task<> handleVolume(double volume) override;
  // Mutes from the shown volume, or restores the remembered one.
  QCoro::Task<> handleMute(double volume) override;
  // Applies a speed rounded to one decimal; without one only the statistic
  // goes out.
  void handleSpeed(std::optional<double> speed,
                   std::optional<std::string> speedType = std::nullopt) override;
  void handleFullScreen() override;
  // Writes the current frame to `path`; whether it was written.
  QCoro::Task<bool> getCurrentVideoFrame(std::string path) override;

  // ---- Reports to the service and the desktop application ----

  // Reports the play position to the server when the current file allows it.
  void reportPlayProgress(std::optional<int> pos = std::nullopt) override;
  // Forwards the player events the desktop application follows.
  virtual void _checkNotifyPlayerEvent(const std::string& name, const JsonMap& data);
  // Resizes the window to the video frame when both sides are above 0.
  virtual void _setupVideoFrame(int width, int height);

  // ---- Queries of the player and the store ----

  bool isPrepared() const override;
  // The controller's playing flag once a player was created.
  bool isPlaying() const override;
  std::chrono::microseconds duration() const override;
  std::chrono::microseconds playPos() const override;
  int positionInSeconds() const override;
  int durationInSeconds() const override;
  // The player factory's current player controller, or none.
  std::shared_ptr<vexo::LumbraPlayerController> vexoPlayer() const override;
  // The current value of that player's video controller, or none.
  const vexo::VideoPlayerValue* controller() const override;
  // The store's current video and window slices.
  VideoState videoState() const override;
  WindowState windowState() const override;
  // Whether series features apply to the source (not a share preview, not a
  // local file).
  bool seriesEnable() const override;
  // The media source names a series.
  bool useSeriesData() const override;
  std::string videoPDirFid() const override;
  // The key under which the user's resolution choice is saved, or none.
  std::optional<std::string> userSelectOptionsKey() const override;
  // The choice saved under userSelectOptionsKey, or none.
  std::optional<VideoUserInheritOptions> userSelectOptions() const override;
  // The statistic parameters of the current file.
  JsonMap statBizArgs() const override;
  // The data of the last play-information answer, which the store keeps
  // (none before one arrived); valid until the next dispatch.
  const std::optional<V2PlayData>& playData() const override;

  // ---- The manager's record ----

  // What is playing; replaced on every switch.
  const MediaSource& mediaSource() const override { return m_mediaSource; }
  // Information of the file playing and of its folder (none for the root
  // folder "0"); set and cleared by the file-information task.
  const std::optional<FileInfo>& fileInfo() const override { return m_fileInfo; }
  const std::optional<FileInfo>& parentFileInfo() const override { return m_parentFileInfo; }
  void setFileInfo(std::optional<FileInfo> info) { m_fileInfo = std::move(info); }
  void setParentFileInfo(std::optional<FileInfo> info) { m_parentFileInfo = std::move(info); }
  // The volume remembered when muting.
  double lastVolume() const { return m_lastVolume; }
  // The 180 s progress-report timer and the 1 s download-speed timer.
  const tulo::Timer& reportTimer() const { return m_reportTimer; }
  const tulo::Timer& downloadSpeedTimer() const { return m_downloadSpeedTimer; }
  // A player has been created by this manager.
  bool isPlayerCreated() const { return m_isPlayerCreated; }
  // The user's saved video settings (none before launch).
  const std::shared_ptr<VideoUserSettingManager>& settingManager() const override {
    return m_settingManager;
  }
  // Starts playback when the player reports that it starts loading.
  const std::shared_ptr<VideoStartLoadingAni>& videoStartLoadingAni() const {
    return m_videoStartLoadingAni;
  }
  // The user cancelled the coming automatic next episode (skipNextAutoPlay).
  bool cancelNextAutoPlay() const { return m_cancelNextAutoPlay; }
  // The episode that would play next, or none.
  const std::shared_ptr<CloudVideoTabSeriesVideo>& nextVideo() const override {
    return m_nextVideo;
  }
  // The play-information load in progress, or none.
  const std::shared_ptr<CancelableOperation<std::optional<PlayInfo>>>& playInfoOperation() const {
    return m_playInfoOperation;
  }
  // The series and folder lists of the playing file, and their two services
  // (the series data and the folder episode list), which the series panel
  // shows.
  const std::shared_ptr<VideoSeriesLists>& seriesLists() const { return m_seriesLists; }
  std::shared_ptr<DataService> dataService() const;
  std::shared_ptr<BizEpisodeService> episodeService() const;
  // Replaces the lists; the observer list keeps what it holds.
  void setSeriesLists(std::shared_ptr<VideoSeriesLists> lists) { m_seriesLists = std::move(lists); }

 protected:
  // The next-episode refresh after a player is prepared.
  virtual void _updateNextVideo(std::optional<std::string> fid);
  // Creates the player with the play information (none creates nothing).
  QCoro::Task<> _initVexoPlayer(std::optional<PlayInfo> playInfo);
  // The switch proper: loads the play information of `fid` and starts it;
  // false when no play information arrived (or a later switch took over).
  QCoro::Task<bool> _switchVideo(std::string fid, std::string fileName, VideoFromType from,
                                 bool isAutoPlay, std::optional<MediaSource> newVideoSrc);
  // Starts loading the play information of the media source as the
  // cancelable play-information load (its cancel stops a running poll).
  std::shared_ptr<CancelableOperation<std::optional<PlayInfo>>> _startPlayInfoLoad();
  // Points the player at the new video's address.
  QCoro::Task<> _playNewVideo(PlayInfo playInfo);
  // The per-player options of a new video source.
  TextMap _caspenOptions() const;

 private:
  friend void internal::setMediaSource(VideoManager& manager, MediaSource source);
  friend void internal::setPlayerCreated(VideoManager& manager, bool created);
  friend void internal::setSettingManager(VideoManager& manager,
                                          std::shared_ptr<VideoUserSettingManager> settings);
  friend void internal::setNextVideo(VideoManager& manager,
                                     std::shared_ptr<CloudVideoTabSeriesVideo> next);
  friend void internal::setCancelNextAutoPlay(VideoManager& manager, bool cancelled);

  void _setupCaspenLog();
  void _installListeners();
  QCoro::Task<> _onVideoChanged(Json data);
  QCoro::Task<> _setUpInit(Json data);
  void _setupWakelock();
  void _watchPlayerOnComplete();
  // The automatic next episode after a completion of `fid`.
  QCoro::Task<> _autoPlayNextVideo(std::string fid);
  QCoro::Task<> _refreshNextVideo(std::string fid);
  void _startTimerReportPlayProgress();
  void _cancelTimer();
  void _bridgeVideoStop();
  void _onProgressUpdate(const Json& data);
  // Tells the observers the position (at most the duration) and the
  // duration, in milliseconds, and remembers the position told.
  void _notifyProgress(std::int64_t position, std::int64_t duration);
  void _onDownloadSpeed(const Json& data);
  void _onStat(const Json& data);
  void _onPlayerError();
  // A play-information load that yielded nothing to play and left its error
  // in the video slice (an error answer, an error envelope, a rendition
  // still transcoding or without an address): the video failed before it
  // showed anything.
  void _checkPlayInfoFailed(bool loaded);
  // The player has shown its current source: a first frame, or (audio-only
  // media never sends one) a position that moves on.
  bool _hasShownMedia() const;
  // Progress or a first frame after a failure that did not last: the failure
  // ends and the store follows the player.
  void _onMediaShown();
  // A new source on the player, or none any more: nothing of it shown yet,
  // no failure of it.
  void _forgetShownMedia();
  // A seek: the position readings before it are no base for an advance.
  void _forgetPositionReadings();
  // The current source failed before showing anything: nothing of it plays.
  bool _failedBeforeShown() const { return m_sourceFailed; }

  MediaSource m_mediaSource;
  std::optional<FileInfo> m_fileInfo;
  std::optional<FileInfo> m_parentFileInfo;
  double m_lastVolume = 0.0;
  tulo::Timer m_reportTimer;
  tulo::Timer m_downloadSpeedTimer;
  bool m_isPlayerCreated = false;
  std::vector<VideoManagerEventObserver*> m_observers;
  std::shared_ptr<VideoSeriesLists> m_seriesLists;
  std::shared_ptr<VideoUserSettingManager> m_settingManager;
  std::shared_ptr<VideoStartLoadingAni> m_videoStartLoadingAni;
  bool m_cancelNextAutoPlay = false;
  std::shared_ptr<CloudVideoTabSeriesVideo> m_nextVideo;
  std::shared_ptr<CancelableOperation<std::optional<PlayInfo>>> m_playInfoOperation;
  bool m_listenersInstalled = false;
  tulo::Timer m_prereadReport;
  std::int64_t m_lastProgressPosition = 0;
  // What the player has shown of its current source: the last raw progress
  // position, the advances of it in a row, and whether it has moved on.
  std::optional<std::int64_t> m_shownPosition;
  int m_positionAdvances = 0;
  bool m_positionMoved = false;
  // The current source failed before it showed anything, at whichever step:
  // its play information, its player or its rendition. It is the one record
  // of that failure: every road into playing (the playback commands, the
  // playing-status resets after a new source, the player's progress and
  // completion) reads it, and while it holds the video stays failed and
  // paused; a command only goes on to the player, which may open the stream
  // again. It ends when the player shows the source or another source takes
  // its place.
  bool m_sourceFailed = false;
  // The host heard "video_play" for the current video but no player came of
  // it (its play information failed at launch): nothing will send its
  // "beforeDestroy", so the manager owes the host its stop.
  bool m_stopOwed = false;
  // What the player's next "beforeDestroy" ends: the current video (its
  // stop goes to the host); nothing, when the player just made for a
  // switch's new video is pointed at that same video; or a failed rendition
  // that a resolution switch leaves, whose stop tells its failure before the
  // failure is cleared for the new rendition.
  enum class NextDestroy { endsVideo, restartsNewPlayer, endsFailedRendition };
  NextDestroy m_nextDestroy = NextDestroy::endsVideo;
  // Listeners on the process-wide bus hold it weakly: a manager that is gone
  // is never called.
  std::shared_ptr<VideoManager*> m_self = std::make_shared<VideoManager*>(this);
};

inline VideoManager& videoManager() {
  return VideoManager::instance();
}

namespace internal {
// Test seam: forgets the player-log switch read by the first set-up.
void resetCaspenLogFlag();
}  // namespace internal

}  // namespace vorna
