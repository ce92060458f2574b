#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/video_from_type.h"

namespace vorna {

// Named arguments of VideoManagerCommands::switchVideo.
struct SwitchVideoArgs {
  std::optional<std::string> fileName;
  VideoFromType from = VideoFromType::main;
  bool isAutoPlay = false;
  std::optional<MediaSource> newVideoSrc;
};

// The commands that the start-up, the effects, the screens, the keyboard and
// the panels send to the video manager: its set-up, the switch to another
// file and playback. Each drives the player (when there is one), updates the
// video slice, reports the play position where the flow asks for it and tells
// the manager's observers. UI event loop only.
class VideoManagerCommands {
 public:
  virtual ~VideoManagerCommands() = default;

  // The commands of the video manager (`videoManager`), or the ones a test put
  // in their place; nullptr gives them back to the manager.
  static VideoManagerCommands& instance();
  static void setInstance(std::shared_ptr<VideoManagerCommands> commands);

  // At start-up, before the window service starts: the per-user settings
  // and the manager's own media source from the launch arguments.
  virtual void launch() = 0;
  // Binds the listeners, loads the play information and creates the player
  // with it; the video screen asks for it when it is first built.
  virtual QCoro::Task<> createPlayer() = 0;
  // Switches to another file; true when the new video started.
  virtual QCoro::Task<bool> switchVideo(std::string fid, SwitchVideoArgs args) = 0;
  // Loads the series or folder list of the file once its information is
  // known.
  virtual QCoro::Task<> initSeriesDataIfNeed(std::string fid) = 0;

  virtual void play() = 0;
  virtual void pause() = 0;
  // Toggles play and pause once the player is prepared.
  virtual void smartPlay() = 0;
  // Seeks to whole seconds and plays when paused.
  virtual void seekTo(int position, std::optional<SeekFrom> from = std::nullopt) = 0;
  // A seek by key: the observers hear of it as of any other seek (no origin),
  // then the player seeks; no progress report and no change of play state.
  virtual void seekByKey(int position) = 0;
  // Saves and applies a volume of 0 to 100.
  virtual QCoro::Task<> handleVolume(double volume) = 0;
  // Mutes from the shown volume, or restores the remembered one.
  virtual QCoro::Task<> handleMute(double volume) = 0;
  // Applies a speed rounded to one decimal; without one only the statistic
  // goes out.
  virtual void handleSpeed(std::optional<double> speed,
                           std::optional<std::string> speedType = std::nullopt) = 0;
  virtual void handleFullScreen() = 0;
  // Writes the current frame to `path`; whether it was written.
  virtual QCoro::Task<bool> getCurrentVideoFrame(std::string path) = 0;
  // The user cancelled the coming automatic next episode in its alert: the
  // next completion that could switch does not.
  virtual void skipNextAutoPlay() = 0;
  // Reports the play position to the server when the current file allows it.
  virtual void reportPlayProgress(std::optional<int> pos = std::nullopt) = 0;
  // The window closes on the current video: one announced to the host
  // without a player (its play information failed, or no player could be
  // made) reports its stop here, once; a player reports its own when it is
  // destroyed.
  virtual void reportStopWithoutPlayer() = 0;
};

inline VideoManagerCommands& videoCommands() {
  return VideoManagerCommands::instance();
}

}  // namespace vorna
