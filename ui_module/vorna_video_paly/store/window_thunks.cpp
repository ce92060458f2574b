// The window slice's thunks: they drive the window service and dispatch the
// window slice's one action.
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/store/store_keys.h"
#include "vorna_video_paly/utils/app_service.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// The style in force when full screen began; kept after use.
std::optional<WindowStyle>& rememberedFullScreenStyle() {
  // Empty until `changeFullScreen` first enters full screen; leaving full screen before that
  // restores no style.
  static std::optional<WindowStyle> held;
  return held;
}

// The window width of the panel style on this screen.
double panelWidth() {
  const double screen = windowService().screenSize.width;
  // The comparisons are strict: a 1920 screen gives 1360, a screen of exactly 1360 gives 1315, and
  // 1315 or less gives 1200, even when the screen itself is narrower.
  if (screen > store_keys::kWidePanel) return store_keys::kWidePanel;
  if (screen > store_keys::kMiddlePanel) return store_keys::kMiddlePanel;
  return store_keys::kNarrowPanel;
}

// Widens the window to `width`, keeping its height; it never shrinks here.
QCoro::Task<> adaptePanelWindowSize(double width) {
  WindowService& window = windowService();
  if (window.width() < width) {
    auto resizing = window.setSize(width, window.height());
    co_await std::move(resizing);
  }
}

}  // namespace

namespace internal {
void resetRememberedFullScreenStyle() {
  rememberedFullScreenStyle().reset();
}
}  // namespace internal

QCoro::Task<> StoreThunks::updateWindowState(Store& store, WindowStateUpdate update) {
  // The slice as it was before any await.
  const WindowState before = store.state().window;
  // An update without a style is judged by the style already in force, so a mere tab change in
  // panel style still counts as one.
  const WindowStyle target = update.windowStyle.value_or(before.windowStyle);
  if (target == WindowStyle::panel && update.panelState &&
      *update.panelState != before.panelState) {
    // Runs before any dispatch, while the store still holds the old panel; the new panel goes
    // first, the old one second.
    UiState::onPanelChange(*update.panelState, before.panelState);
  }
  WindowService& window = windowService();
  // Named tasks: g++ 12 destroys temporaries of a co_await expression twice.
  auto asking = window.isFullScreen();
  const bool fullScreen = co_await std::move(asking);
  // True only when the style really changes and one side of the change is the panel: normal to pip
  // is false, pip to panel is true.
  const bool panelChanges =
      update.windowStyle && *update.windowStyle != before.windowStyle &&
      (*update.windowStyle == WindowStyle::panel || before.windowStyle == WindowStyle::panel);
  if (!panelChanges) {
    store.dispatch(internal::WindowStateUpdateAction(update));
    // Only opening a sub-panel widens the window; closing it leaves the width alone, as does full
    // screen.
    if (!fullScreen && update.subPanelState && *update.subPanelState != SubPanelState::none) {
      co_await adaptePanelWindowSize(panelWidth());
    }
    co_return;
  }
  // The style switch is dispatched without the sub-panel state; below, that value only helps to
  // choose the width.
  WindowStateUpdate withoutSubPanel = update;
  withoutSubPanel.subPanelState.reset();
  store.dispatch(internal::WindowStateUpdateAction(withoutSubPanel));
  auto adapting = window.adaptMinSize();
  co_await std::move(adapting);
  // Leaving the panel style reports the closing and does not resize. The status is the panel named
  // by the update, or an empty string when it names none.
  if (before.windowStyle == WindowStyle::panel) {
    JsonMap data;
    data[std::string(store_keys::kC)] = std::string(store_keys::kFunction);
    data[std::string(store_keys::kD)] = std::string(store_keys::kPanelTabbar);
    data[std::string(store_keys::kStatus)] = update.panelState ? statStr(*update.panelState) : "";
    bridge4uvo().exposure(std::string(store_keys::kPanelClose), std::move(data));
    UiState::onPanelClose();
  } else if (!fullScreen) {
    // The update's sub-panel wins over the one already open: with none, the configured width
    // applies, otherwise the width for this screen.
    const SubPanelState subPanel = update.subPanelState.value_or(before.subPanelState);
    if (subPanel == SubPanelState::none) {
      co_await adaptePanelWindowSize(window.curSizeConfig().size.width);
    } else {
      co_await adaptePanelWindowSize(panelWidth());
    }
  }
}

QCoro::Task<> StoreThunks::changeFullScreen(Store& store) {
  WindowService& window = windowService();
  auto asking = window.isFullScreen();
  const bool fullScreen = co_await std::move(asking);
  VnConsole::info(std::string(store_keys::kFullScreenLine) + (fullScreen ? "true" : "false") +
                      " => " + (fullScreen ? "false" : "true"),
                  store_keys::kWindowTag);
  co_await window.toggleFullScreen();
  if (!fullScreen) {
    // Saved before the dispatch below replaces it with normal. Entering from panel style stores
    // panel, and leaving later dispatches panel again.
    rememberedFullScreenStyle() = store.state().window.windowStyle;
    // The `vorna::` prefix is needed: inside a member, the plain name would find
    // `StoreThunks::updateWindowState` instead of the thunk maker.
    co_await store.dispatch(vorna::updateWindowState({.windowStyle = WindowStyle::normal}));
  } else if (auto style = rememberedFullScreenStyle()) {
    co_await store.dispatch(vorna::updateWindowState({.windowStyle = *style}));
  }
}

// Toggles between normal and panel; in picture-in-picture it does nothing.
QCoro::Task<> StoreThunks::foldPanel(Store& store) {
  switch (store.state().window.windowStyle) {
    case WindowStyle::normal:
      co_await store.dispatch(vorna::updateWindowState({.windowStyle = WindowStyle::panel}));
      break;
    case WindowStyle::panel:
      co_await store.dispatch(vorna::updateWindowState({.windowStyle = WindowStyle::normal}));
      break;
    case WindowStyle::pip:
      break;
  }
}

QCoro::Task<> StoreThunks::pinTop(Store& store, bool pin) {
  // The service acts first, so the slice shows the pin only once the window call has completed.
  co_await windowService().pinTop(pin);
  co_await store.dispatch(vorna::updateWindowState({.isPinTop = pin}));
}

QCoro::Task<> StoreThunks::maximize(Store&, bool on) {
  co_await windowService().maximize(on);
}

QCoro::Task<> StoreThunks::exitApp(Store&) {
  co_await app().closeVideo();
}

}  // namespace vorna
