#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/json_types.h"

namespace vexo {
class LumbraPlayerController;
class VideoPlayerValue;
}  // namespace vexo

namespace vorna {

struct CloudVideoTabSeriesVideo;
struct FileInfo;
struct MediaSource;
struct V2PlayData;
struct VideoState;
struct VideoUserInheritOptions;
struct WindowState;
class VideoUserSettingManager;

// What the screens and panels read of the video manager: the player's state,
// durations and positions, the media source and the file playing, the series
// features and the statistic parameters of the current file. UI event loop
// only.
class VideoManagerQueries {
 public:
  virtual ~VideoManagerQueries() = default;

  // The queries of the video manager (`videoManager`), or the ones a test put
  // in their place; nullptr gives them back to the manager.
  static VideoManagerQueries& instance();
  static void setInstance(std::shared_ptr<VideoManagerQueries> queries);

  virtual bool isPrepared() const = 0;
  // The controller's playing flag once a player was created.
  virtual bool isPlaying() const = 0;
  virtual std::chrono::microseconds duration() const = 0;
  virtual std::chrono::microseconds playPos() const = 0;
  virtual int positionInSeconds() const = 0;
  virtual int durationInSeconds() const = 0;
  // The player factory's current player controller, or none.
  virtual std::shared_ptr<vexo::LumbraPlayerController> vexoPlayer() const = 0;
  // The current value of that player's video controller, or none; valid
  // until the player's next change.
  virtual const vexo::VideoPlayerValue* controller() const = 0;
  // The store's current video and window slices.
  virtual VideoState videoState() const = 0;
  virtual WindowState windowState() const = 0;
  // Whether series features apply to the source (not a share preview, not a
  // local file).
  virtual bool seriesEnable() const = 0;
  // The media source names a series.
  virtual bool useSeriesData() const = 0;
  virtual std::string videoPDirFid() const = 0;
  // The key under which the user's resolution choice is saved, or none.
  virtual std::optional<std::string> userSelectOptionsKey() const = 0;
  // The choice saved under userSelectOptionsKey, or none.
  virtual std::optional<VideoUserInheritOptions> userSelectOptions() const = 0;
  // The statistic parameters of the current file.
  virtual JsonMap statBizArgs() const = 0;
  // The data of the last play-information answer, which the store keeps
  // (none before one arrived); valid until the next dispatch.
  virtual const std::optional<V2PlayData>& playData() const = 0;
  // What is playing; replaced on every switch.
  virtual const MediaSource& mediaSource() const = 0;
  // Information of the file playing and of its folder (none for the root
  // folder "0").
  virtual const std::optional<FileInfo>& fileInfo() const = 0;
  virtual const std::optional<FileInfo>& parentFileInfo() const = 0;
  // The user's saved video settings (none before launch).
  virtual const std::shared_ptr<VideoUserSettingManager>& settingManager() const = 0;
  // The episode that would play next, or none.
  virtual const std::shared_ptr<CloudVideoTabSeriesVideo>& nextVideo() const = 0;
};

inline VideoManagerQueries& videoQueries() {
  return VideoManagerQueries::instance();
}

}  // namespace vorna
