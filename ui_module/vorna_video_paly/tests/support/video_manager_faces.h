#pragma once

// Inert stand-ins of the video manager's command and query faces: commands do
// nothing, queries answer as a manager that was never launched (the store's
// slices and play data as the store holds them, nothing of a player). A test derives
// from one, overrides what it watches and installs it with the face's
// setInstance (installVideoFaces puts one object in place of both).

#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"
#include "vorna_video_paly/store/store.h"

namespace app_test {

class StubVideoCommands : public vorna::VideoManagerCommands {
 public:
  void play() override {}
  void pause() override {}
  void smartPlay() override {}
  void seekTo(int, std::optional<vorna::SeekFrom>) override {}
  void seekByKey(int) override {}
  QCoro::Task<> handleVolume(double) override { co_return; }
  QCoro::Task<> handleMute(double) override { co_return; }
  void handleSpeed(std::optional<double>, std::optional<std::string>) override {}
  void handleFullScreen() override {}
  QCoro::Task<bool> getCurrentVideoFrame(std::string) override { co_return false; }
  void skipNextAutoPlay() override {}
  void reportPlayProgress(std::optional<int>) override {}
};

class StubVideoQueries : public vorna::VideoManagerQueries {
 public:
  bool isPrepared() const override { return false; }
  bool isPlaying() const override { return false; }
  std::chrono::microseconds duration() const override { return {}; }
  std::chrono::microseconds playPos() const override { return {}; }
  int positionInSeconds() const override { return 0; }
  int durationInSeconds() const override { return 0; }
  std::shared_ptr<vexo::LumbraPlayerController> vexoPlayer() const override { return nullptr; }
  const vexo::VideoPlayerValue* controller() const override { return nullptr; }
  vorna::VideoState videoState() const override { return vorna::store().state().video; }
  vorna::WindowState windowState() const override { return vorna::store().state().window; }
  // A cloud video's answer, as the real manager gives it before any launch.
  bool seriesEnable() const override { return true; }
  bool useSeriesData() const override { return false; }
  std::string videoPDirFid() const override { return vorna::store().state().video.pdirFid; }
  std::optional<std::string> userSelectOptionsKey() const override { return std::nullopt; }
  std::optional<vorna::VideoUserInheritOptions> userSelectOptions() const override {
    return std::nullopt;
  }
  vorna::JsonMap statBizArgs() const override { return {}; }
  const std::optional<vorna::V2PlayData>& playData() const override {
    return vorna::store().state().video.playData;
  }
  const vorna::MediaSource& mediaSource() const override { return m_mediaSource; }
  const std::optional<vorna::FileInfo>& fileInfo() const override { return m_fileInfo; }
  const std::optional<vorna::FileInfo>& parentFileInfo() const override { return m_fileInfo; }
  const std::shared_ptr<vorna::VideoUserSettingManager>& settingManager() const override {
    return m_settingManager;
  }
  const std::shared_ptr<vorna::CloudVideoTabSeriesVideo>& nextVideo() const override {
    return m_nextVideo;
  }

 private:
  vorna::MediaSource m_mediaSource;
  std::optional<vorna::FileInfo> m_fileInfo;
  std::shared_ptr<vorna::VideoUserSettingManager> m_settingManager;
  std::shared_ptr<vorna::CloudVideoTabSeriesVideo> m_nextVideo;
};

// Puts `faces` in place of the manager's commands and queries; nullptr gives
// both back to the manager.
template <class Faces>
void installVideoFaces(const std::shared_ptr<Faces>& faces) {
  vorna::VideoManagerCommands::setInstance(faces);
  vorna::VideoManagerQueries::setInstance(faces);
}
inline void removeVideoFaces() {
  vorna::VideoManagerCommands::setInstance(nullptr);
  vorna::VideoManagerQueries::setInstance(nullptr);
}

}  // namespace app_test
