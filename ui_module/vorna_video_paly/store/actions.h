#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

class Store;

// A plain action: a record the slices' reducers turn into new slice values.
struct Action {
  virtual ~Action() = default;
};

// The video's loading status; a missing `errorCode` clears the video error.
struct UpdateVideoLoadingStatusAction : Action {
  std::optional<int> errorCode;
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

// The user as the desktop application reports it.
struct UpdateUserInfoAction : Action {
  std::optional<bool> isLogin;
  std::optional<std::string> uid;
  std::optional<std::string> cookies;
  std::optional<JsonMap> userInfo;
};

// An asynchronous flow dispatched like an action: `run` gets the store and
// dispatches further actions as its work completes. `name` says which thunk
// it is (logs and tests).
struct Thunk {
  std::string name;
  std::function<QCoro::Task<>(Store&)> run;
};

// Optional window-slice values of updateWindowState.
struct WindowStateUpdate {
  std::optional<bool> isPinTop;
  std::optional<bool> isMaximize;
  std::optional<WindowStyle> windowStyle;
  std::optional<PanelState> panelState;
  std::optional<SubPanelState> subPanelState;

  bool operator==(const WindowStateUpdate&) const = default;
};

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
  // The close button of picture-in-picture: closes the video window.
  virtual QCoro::Task<> exitApp(Store& store);
  // Sets always-on-top and records it in the window slice.
  virtual QCoro::Task<> pinTop(Store& store, bool pin);
  // Closes the note panel before the window closes.
  virtual QCoro::Task<> handleBeforeClose(Store& store);
  // Clears the player cache (unless configured off) and closes the window.
  virtual QCoro::Task<> cleanCacheAndClose(Store& store);
  // Switches the window to picture-in-picture (screens).
  virtual QCoro::Task<> enterPip(Store& store);
  // Brings the window back from picture-in-picture (screens).
  virtual QCoro::Task<> exitPip(Store& store);

  static StoreThunks& instance();
  // nullptr restores the built-in thunks.
  static void setInstance(std::shared_ptr<StoreThunks> thunks);
};

Thunk updateWindowState(WindowStateUpdate update);
Thunk changeFullScreen();
Thunk exitApp();
Thunk pinTop(bool pin);
Thunk handleBeforeClose();
Thunk cleanCacheAndClose();
Thunk enterPip();
Thunk exitPip();

}  // namespace vorna
