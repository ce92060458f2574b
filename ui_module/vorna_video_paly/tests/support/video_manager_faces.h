#pragma once

// The video manager for tests. FakeVideoManager stands in for the manager on
// its three faces: commands recorded, queries answered as set, and the
// observer list of a real manager that was never launched, which stays behind
// the fake (its record, lists and services too). installVideoManager or
// VideoManagerScope put one in place.
//
// Which manager a test puts in place:
// - this fake, where the test checks which commands the code under test
//   issues (a pause, a switch, the start-up's launch) and what it does with
//   the answers the test sets; no command has an effect here;
// - RealCommandsScope (real_commands.h), where the test follows what the
//   commands do (seeks heard by the observers, the store, the player) while
//   some queries keep the answers set on this fake (the statistic arguments,
//   whether series features apply);
// - RealManagerScope (stub_player.h), the real manager on all three faces
//   over the stubbed player, with FlowRecordingManager
//   (flow_recording_manager.h) in it where the code under test creates a
//   player or switches the video.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "recorded_switches.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"
#include "vorna_video_paly/store/store.h"

namespace app_test {

// The video manager on its three faces, for the screens, panels and effects
// under test.
//
// Commands are recorded (and written into `journal` when their name is in
// `journaled`, as `journalPrefix` + the entry); they drive no player, move
// no store and reach neither the observers nor the real manager behind.
//
// Queries answer what the test set; one left unset answers as the real
// manager behind does. The record (media source, file information, setting
// manager, next episode) is the real manager's: set it there (manager(),
// setFileInfo, vorna::internal::setMediaSource(fake.manager(), ...)).
//
// The observer list is the real manager's; notifyDidUpdateFileInfo is
// recorded with the file information held at that moment, then goes out.
class FakeVideoManager : public vorna::VideoManagerCommands,
                         public vorna::VideoManagerQueries,
                         public vorna::VideoManagerObservers,
                         public RecordedSwitches {
 public:
  explicit FakeVideoManager(Journal* journal = nullptr, std::string journalPrefix = {});
  FakeVideoManager(const FakeVideoManager&) = delete;
  FakeVideoManager& operator=(const FakeVideoManager&) = delete;

  // The real manager behind the fake.
  vorna::VideoManager& manager() const { return *m_manager; }
  const std::shared_ptr<vorna::VideoManager>& managerPtr() const { return m_manager; }
  operator vorna::VideoManager&() const { return *m_manager; }

  // ---- Commands ----
  void launch() override;
  QCoro::Task<> createPlayer() override;
  QCoro::Task<bool> switchVideo(std::string fid, vorna::SwitchVideoArgs args) override;
  QCoro::Task<> initSeriesDataIfNeed(std::string fid) override;
  void play() override;
  void pause() override;
  void smartPlay() override;
  void seekTo(int position, std::optional<vorna::SeekFrom> from = std::nullopt) override;
  void seekByKey(int position) override;
  QCoro::Task<> handleVolume(double volume) override;
  QCoro::Task<> handleMute(double volume) override;
  void handleSpeed(std::optional<double> speed,
                   std::optional<std::string> speedType = std::nullopt) override;
  void handleFullScreen() override;
  QCoro::Task<bool> getCurrentVideoFrame(std::string path) override;
  void skipNextAutoPlay() override;
  void reportPlayProgress(std::optional<int> pos = std::nullopt) override;
  void reportStopWithoutPlayer() override;

  // ---- Queries ----
  bool isPrepared() const override;
  bool isPlaying() const override;
  std::chrono::microseconds duration() const override;
  std::chrono::microseconds playPos() const override;
  int positionInSeconds() const override;
  int durationInSeconds() const override;
  std::shared_ptr<vexo::LumbraPlayerController> vexoPlayer() const override {
    return m_manager->vexoPlayer();
  }
  const vexo::VideoPlayerValue* controller() const override { return m_manager->controller(); }
  vorna::VideoState videoState() const override { return m_manager->videoState(); }
  vorna::WindowState windowState() const override { return m_manager->windowState(); }
  bool seriesEnable() const override;
  bool useSeriesData() const override;
  std::string videoPDirFid() const override { return m_manager->videoPDirFid(); }
  std::optional<std::string> userSelectOptionsKey() const override;
  std::optional<vorna::VideoUserInheritOptions> userSelectOptions() const override;
  vorna::JsonMap statBizArgs() const override;
  const std::optional<vorna::V2PlayData>& playData() const override {
    return m_manager->playData();
  }
  const vorna::MediaSource& mediaSource() const override { return m_manager->mediaSource(); }
  const std::optional<vorna::FileInfo>& fileInfo() const override {
    return m_manager->fileInfo();
  }
  const std::optional<vorna::FileInfo>& parentFileInfo() const override {
    return m_manager->parentFileInfo();
  }
  const std::shared_ptr<vorna::VideoUserSettingManager>& settingManager() const override {
    return m_manager->settingManager();
  }
  const std::shared_ptr<vorna::CloudVideoTabSeriesVideo>& nextVideo() const override {
    return m_manager->nextVideo();
  }

  // ---- Observers ----
  void addObserver(vorna::VideoManagerEventObserver* observer) override {
    m_manager->addObserver(observer);
  }
  void removeObserver(vorna::VideoManagerEventObserver* observer) override {
    m_manager->removeObserver(observer);
  }
  void notifyObserver(
      const std::function<void(vorna::VideoManagerEventObserver&)>& callback) override {
    m_manager->notifyObserver(callback);
  }
  const std::vector<vorna::VideoManagerEventObserver*>& observers() const override {
    return m_manager->observers();
  }
  void notifyDidUpdateFileInfo() override;

  // ---- The real manager's record ----
  void setFileInfo(std::optional<vorna::FileInfo> info) { m_manager->setFileInfo(std::move(info)); }
  void setParentFileInfo(std::optional<vorna::FileInfo> info) {
    m_manager->setParentFileInfo(std::move(info));
  }
  const std::shared_ptr<vorna::VideoSeriesLists>& seriesLists() const {
    return m_manager->seriesLists();
  }
  void setSeriesLists(std::shared_ptr<vorna::VideoSeriesLists> lists) {
    m_manager->setSeriesLists(std::move(lists));
  }
  bool cancelNextAutoPlay() const { return m_manager->cancelNextAutoPlay(); }
  std::shared_ptr<vorna::DataService> dataService() const { return m_manager->dataService(); }
  std::shared_ptr<vorna::BizEpisodeService> episodeService() const {
    return m_manager->episodeService();
  }

  // ---- What the commands saw ----
  int launchCount = 0;
  int createPlayers = 0;
  int plays = 0;
  int pauses = 0;
  int smartPlays = 0;
  int fullScreenToggles = 0;
  int autoPlaySkips = 0;
  int stopsWithoutPlayer = 0;
  // The switches, with onSwitch and switchResult: recorded_switches.h.
  std::vector<std::string> seriesDataRequests;
  std::vector<std::pair<int, std::optional<vorna::SeekFrom>>> seeks;
  std::vector<int> keySeeks;
  std::vector<double> volumes;
  std::vector<double> mutes;
  std::vector<std::pair<std::optional<double>, std::optional<std::string>>> speeds;
  std::vector<std::string> framePaths;  // getCurrentVideoFrame, which answers false
  std::vector<std::optional<int>> reportedPositions;
  // The file information held at each notifyDidUpdateFileInfo.
  std::vector<std::optional<vorna::FileInfo>> fileInfoUpdates;

  // ---- How the commands answer ----
  // Called by launch() when set (a failing launch throws from it).
  std::function<void()> onLaunch;
  // The calls written into the journal: "launch", "createPlayer" (as
  // "createPlayer(observed)" once an observer joined), "switchVideo",
  // "initSeriesDataIfNeed" (with the file id), "play", "pause",
  // "smartPlay", "handleFullScreen", "handleVolume" (with the volume),
  // "reportPlayProgress", "onDidUpdateFileInfo".
  std::set<std::string> journaled;

  // ---- What the queries answer (unset: the real manager's answer) ----
  std::optional<bool> prepared;
  std::optional<bool> playing;
  std::optional<std::int64_t> durationMs;        // duration()
  std::optional<std::int64_t> positionMs;        // positionInSeconds(), in whole seconds
  std::optional<std::chrono::microseconds> playPosition;  // playPos()
  std::optional<int> durationSeconds;            // durationInSeconds()
  // One length for duration() and durationInSeconds().
  void setDuration(std::chrono::microseconds length) {
    durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
    durationSeconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(length).count());
  }
  std::optional<bool> seriesEnabled;
  std::optional<bool> seriesData;                // useSeriesData()
  std::optional<vorna::JsonMap> bizArgs;         // statBizArgs()
  // With `scriptsOptions`, userSelectOptionsKey and userSelectOptions answer
  // these two (none when unset).
  bool scriptsOptions = false;
  std::optional<std::string> scriptedOptionsKey;
  std::optional<vorna::VideoUserInheritOptions> scriptedOptions;

 private:
  void note(const std::string& name, const std::string& entry);

  std::shared_ptr<vorna::VideoManager> m_manager;
  Journal* m_journal;
  std::string m_journalPrefix;
};

// The fake as the start-up flows meet the manager: launch, the series-data
// load and the file-information notice journaled as "VideoManager.<call>";
// no series features, no saved choice, no statistic parameters, and a switch
// that does not start.
std::shared_ptr<FakeVideoManager> startupVideoManager(Journal* journal = nullptr);

// Puts `fake` in place of the manager: its three faces, and the real manager
// behind it as the manager itself. removeVideoManager gives all back.
void installVideoManager(const std::shared_ptr<FakeVideoManager>& fake);
void removeVideoManager();

// A fake video manager in place for one scope (startupVideoManager's unless
// given one).
class VideoManagerScope {
 public:
  explicit VideoManagerScope(Journal* journal = nullptr);
  explicit VideoManagerScope(std::shared_ptr<FakeVideoManager> fake);
  ~VideoManagerScope() { removeVideoManager(); }
  VideoManagerScope(const VideoManagerScope&) = delete;
  VideoManagerScope& operator=(const VideoManagerScope&) = delete;

  FakeVideoManager& operator*() const { return *m_fake; }
  FakeVideoManager* operator->() const { return m_fake.get(); }
  const std::shared_ptr<FakeVideoManager>& fake() const { return m_fake; }

 private:
  std::shared_ptr<FakeVideoManager> m_fake;
};

}  // namespace app_test
