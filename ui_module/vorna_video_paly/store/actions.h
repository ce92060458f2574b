#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/model/audio_model.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/store/play_state.h"
#include "vorna_video_paly/store/window_types.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The video's loading status; a missing `errorCode` clears the video error.
struct UpdateVideoLoadingStatusAction : Action {
  std::optional<int> errorCode;
  std::optional<std::vector<VideoList>> data;
  std::optional<std::string> fileName;
  std::optional<bool> isLoading;
  std::optional<bool> isTranscoding;
};

// The new `hoverOff` of the video slice.
struct ToolbarShowAction : Action {
  explicit ToolbarShowAction(std::optional<bool> hoverOff = std::nullopt) : hoverOff(hoverOff) {}
  std::optional<bool> hoverOff;
};

// The new `isFullScreen` of the video slice.
struct UpdateFullScreenAction : Action {
  explicit UpdateFullScreenAction(std::optional<bool> isFullScreen = std::nullopt)
      : isFullScreen(isFullScreen) {}
  std::optional<bool> isFullScreen;
};

// The play information's resolutions, the one to play, the last position
// and the play cookies (each kept when absent), and the last
// play-information answer's data, which replaces the store's when given
// (an empty one clears it).
struct UpdatePlayDataAction : Action {
  std::optional<std::vector<VideoList>> data;
  std::optional<int> defaultIdx;
  std::optional<int> lastPlayTime;
  std::optional<std::string> playCookies;
  std::optional<std::optional<V2PlayData>> playData;
};

// The resolution being played.
struct UpdateSourceIndexAction : Action {
  explicit UpdateSourceIndexAction(std::optional<int> defaultIdx = std::nullopt)
      : defaultIdx(defaultIdx) {}
  std::optional<int> defaultIdx;
};

// The file's identity and source class.
struct UpdateFileInfoAction : Action {
  std::optional<std::string> pdirFid;
  std::optional<std::string> fid;
  std::optional<std::string> fileName;
  std::optional<std::string> fileSource;
};

// Play values of the video slice.
struct UpdateVideoStateAction : Action {
  std::optional<double> speed;
  std::optional<double> volume;
  std::optional<bool> isPlaying;
  std::optional<double> downloadSpeed;
  std::optional<bool> isStartLoading;
  std::optional<bool> isFinishDownload;
};

// The player window's id.
struct UpdateVideoPlayerInfoAction : Action {
  explicit UpdateVideoPlayerInfoAction(std::optional<std::string> playerId = std::nullopt)
      : playerId(std::move(playerId)) {}
  std::optional<std::string> playerId;
};

// Whether the media is HDR.
struct UpdateHDRModeAction : Action {
  explicit UpdateHDRModeAction(std::optional<bool> hdrMode = std::nullopt) : hdrMode(hdrMode) {}
  std::optional<bool> hdrMode;
};

// The user as the desktop application reports it.
struct UpdateUserInfoAction : Action {
  std::optional<bool> isLogin;
  std::optional<std::string> uid;
  std::optional<std::string> cookies;
  std::optional<Indirect<Json>> userInfo;  // an object
};

// Speed and play state of the audio player.
struct UpdateAudioStateAction : Action {
  std::optional<double> speed;
  std::optional<PlayState> playState;
};

// Position and length of the current track (whole seconds); without
// `duration` the length stays.
struct UpdateAudioTimeAction : Action {
  std::optional<int> duration;
  int playPos = 0;
  int curPos = 0;
};

// A new playlist; the index and its flags stay.
struct UpdateAudioListAction : Action {
  std::vector<AudioRequestDataList> playList;
};

// The current track; sets isPrev and isNext from the list held now.
struct UpdateCurAudioIndexAction : Action {
  explicit UpdateCurAudioIndexAction(int idx) : idx(idx) {}
  int idx;
};

// The audio player's window id and mode.
struct UpdateAudioPlayerInfoAction : Action {
  std::optional<std::string> playerId;
  std::optional<bool> requestPlaylist;
  std::optional<std::string> audioMode;
};

// Returns the subtitle slice to its initial value.
struct ResetSubtitleDataAction : Action {};

// Optional window-slice values of updateWindowState.
struct WindowStateUpdate {
  std::optional<bool> isPinTop = std::nullopt;
  std::optional<bool> isMaximize = std::nullopt;
  std::optional<WindowStyle> windowStyle = std::nullopt;
  std::optional<PanelState> panelState = std::nullopt;
  std::optional<SubPanelState> subPanelState = std::nullopt;

  bool operator==(const WindowStateUpdate&) const = default;
};

namespace internal {
// The window slice's one action; only the window thunks dispatch it.
struct WindowStateUpdateAction : Action {
  explicit WindowStateUpdateAction(WindowStateUpdate update) : update(update) {}
  WindowStateUpdate update;
};
}  // namespace internal

// The thunks of the store and the screens that the foundation dispatches.
// The bodies belong to those subsystems; until it installs them (setInstance) each finishes at
// once. UI event loop only.
class StoreThunks {
 public:
  virtual ~StoreThunks() = default;

  // Applies the window-slice values and adapts the window's size to them.
  virtual QCoro::Task<> updateWindowState(Store& store, WindowStateUpdate update);
  // Toggles full screen through the window service.
  virtual QCoro::Task<> changeFullScreen(Store& store);
  // Opens the side panel from the normal style and closes it from the panel
  // style; picture-in-picture is left alone.
  virtual QCoro::Task<> foldPanel(Store& store);
  // Maximises (true) or restores (false) the window.
  virtual QCoro::Task<> maximize(Store& store, bool on);
  // The close button of picture-in-picture: closes the video window.
  virtual QCoro::Task<> exitApp(Store& store);
  // Sets always-on-top and records it in the window slice.
  virtual QCoro::Task<> pinTop(Store& store, bool pin);
  // Closes the note panel before the window closes.
  virtual QCoro::Task<> handleBeforeClose(Store& store);
  // Clears the player cache (unless configured off) and closes the window.
  virtual QCoro::Task<> cleanCacheAndClose(Store& store);
  // Switches the window to picture-in-picture (PipSteps::enter).
  virtual QCoro::Task<> enterPip(Store& store);
  // Brings the window back from picture-in-picture (PipSteps::exit).
  virtual QCoro::Task<> exitPip(Store& store);

  static StoreThunks& instance();
  // nullptr restores the built-in thunks.
  static void setInstance(std::shared_ptr<StoreThunks> thunks);
};

// The built-in bodies of enterPip and exitPip: picture-in-picture's own,
// filled by the composition root. An empty one is an empty slot and
// finishes at once.
struct PipSteps {
  std::function<QCoro::Task<>(Store& store)> enter;
  std::function<QCoro::Task<>(Store& store)> exit;
};
void installPipSteps(PipSteps steps);

Thunk updateWindowState(WindowStateUpdate update);

namespace internal {
// Test seam: forgets the style remembered when full screen began.
void resetRememberedFullScreenStyle();
}  // namespace internal

Thunk changeFullScreen();
Thunk foldPanel();
Thunk maximize(bool on);
Thunk exitApp();
Thunk pinTop(bool pin);
Thunk handleBeforeClose();
Thunk cleanCacheAndClose();
Thunk enterPip();
Thunk exitPip();

}  // namespace vorna
