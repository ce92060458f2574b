#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/store/effects/play_info.h"
#include "vorna_video_paly/store/video_switch_option.h"

namespace vorna {

class Store;

// The initialise actions: store tasks that turn a media source into store
// state and what the player factory creates a player from. The built-in
// instance is replaced by tests and by the store's own actions with
// setInstance. UI event loop only.
class InitializeActions {
 public:
  virtual ~InitializeActions() = default;

  // Loads the audio file of `source` (and its playlist when the audio state
  // asks for one); its audio request data, or nothing when it could not be
  // loaded. Fails when the source has no file id.
  virtual QCoro::Task<std::optional<AudioRequestData>> initializeAudioInfo(Store& store,
                                                                           MediaSource source);
  // Loads `source` (a share preview, a cloud file or a local file), resets
  // the per-video panels when the file changes and yields what the player
  // opens; nothing when the load failed, was cancelled, is still transcoding
  // or has no address (the video state then holds the error). Writes the
  // start position and the file name back into `source`, which must outlive
  // the task (the video manager passes its own). Fails with "play info is
  // invalid" when the source names nothing to play.
  virtual QCoro::Task<std::optional<PlayInfo>> initializeVideoPlayInfo(
      Store& store, MediaSource& source, std::shared_ptr<VideoSwitchOption> switchOptions);

  static InitializeActions& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<InitializeActions> actions);
};

// What a cloud video that loaded in place of another one starts in the
// features: the courseware's support check and the note's availability for
// the file of the signed-in user. An empty entry is an empty slot and starts
// nothing.
struct VideoFeatureSetup {
  std::function<Thunk()> checkCourseSupport;
  std::function<Thunk(std::string fid, std::string noteId)> setupNoteAvailability;
};
// Filled by the composition root before the window starts.
void installVideoFeatureSetup(VideoFeatureSetup setup);

ThunkOf<std::optional<AudioRequestData>> initializeAudioInfo(MediaSource source);
// Resets the subtitles, and the per-video panels when `fid` names another
// file than the one in the video state.
Thunk resetVideoPlayerInfo(std::string fid);
ThunkOf<std::optional<PlayInfo>> initializeVideoPlayInfo(
    MediaSource& source, std::shared_ptr<VideoSwitchOption> switchOptions);

}  // namespace vorna
