#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"
#include "vorna_video_paly/store/video_from_type.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// Options of one play-information load: whether it may poll while the
// service transcodes, and whether its switch was cancelled (which stops a
// running poll after its current wait).
struct VideoSwitchOption {
  bool needPolling = true;
  bool isCancel = false;
};

// Named arguments of VideoManager::switchVideo.
struct SwitchVideoArgs {
  std::optional<std::string> fileName;
  VideoFromType from = VideoFromType::main;
  bool isAutoPlay = false;
  std::optional<MediaSource> newVideoSrc;
};

// The one manager of video playback (`videoManager`). The built-in instance
// does nothing; the playback state store installs the real manager with
// setInstance. UI event loop only.
class VideoManager {
 public:
  virtual ~VideoManager() = default;

  // At start-up, before the window service starts: creates the per-user
  // settings for the launch `uid` and the manager's own media source from the
  // launch arguments. Synchronous.
  virtual void launch() {}
  // Registers the manager's "videoChanged" listener on the event bus.
  virtual void _videoChanged() {}
  // Switches to another file (see SwitchVideoArgs).
  virtual QCoro::Task<> switchVideo(std::string fid, SwitchVideoArgs args);
  // Reports the play position to the server when the current file allows it.
  virtual void reportPlayProgress(std::optional<int> pos = std::nullopt) { (void)pos; }
  // The store's current video slice.
  virtual VideoState videoState() const { return {}; }
  // Forwards the player events the desktop application follows.
  virtual void _checkNotifyPlayerEvent(const std::string& name, const JsonMap& data) {
    (void)name;
    (void)data;
  }
  // Resizes the window to the video frame when both sides are above 0.
  virtual void _setupVideoFrame(int width, int height) {
    (void)width;
    (void)height;
  }

  // Keeps the play data of the last play-information answer (none when the
  // answer had none).
  virtual void setPlayData(std::optional<V2PlayData> data) { playData = std::move(data); }
  std::optional<V2PlayData> playData;

  // Information of the file playing and of its folder (none for the root
  // folder "0"); set and cleared by the file-information task.
  std::optional<FileInfo> fileInfo;
  std::optional<FileInfo> parentFileInfo;
  // Tells every observer that the file information changed.
  virtual void notifyDidUpdateFileInfo() {}
  // Loads the series or folder list of the file once its information is
  // known.
  virtual QCoro::Task<> initSeriesDataIfNeed(std::string fid);
  // Whether series features apply to the source (not a share preview, not a
  // local file).
  virtual bool seriesEnable() const { return false; }
  // The key under which the user's resolution choice is saved, or none.
  virtual std::optional<std::string> userSelectOptionsKey() const { return std::nullopt; }
  // The choice saved under userSelectOptionsKey, or none.
  virtual std::optional<VideoUserInheritOptions> userSelectOptions() const { return std::nullopt; }
  // The statistic parameters of the current file.
  virtual JsonMap statBizArgs() const { return {}; }

  static VideoManager& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<VideoManager> manager);
};

inline VideoManager& videoManager() {
  return VideoManager::instance();
}

}  // namespace vorna
