/*
 * Runs the player window from launch to close, turning launch arguments, store state and plugin
 * events into window-manager calls. initialize comes first: it settles the sizes, installs the
 * event handler and starts the first showing as a separate task. After that handleEvent looks each
 * event name up in a table and starts the matching handler as its own task, so handlers can
 * interleave wherever they await. Resize, maximize and full-screen changes end in
 * _handleWindowSizeChanged, which refreshes windowSize and tells the observers. Flags such as
 * isPip and isManualMaximize are shared between the commands and the event handlers.
 */
#include "vorna_video_paly/utils/window_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_manager_names.h"
#include "vorna_video_paly/utils/window_service_keys.h"

namespace vorna {
namespace {

namespace names = window_manager_names;

using WindowServiceSlot = internal::InstanceSlot<WindowService, WindowService>;

bool onMacOS() {
  return tulo::currentPlatform() == tulo::Platform::MacOS;
}

// Windows, macOS and Linux run the full ready step.
bool runsReadyStep() {
  switch (tulo::currentPlatform()) {
    case tulo::Platform::Windows:
    case tulo::Platform::MacOS:
    case tulo::Platform::Linux:
      return true;
    default:
      return false;
  }
}

// A missing argument, a text that does not parse and a parsed infinity or NaN all give nullopt, so
// callers have one case to test.
std::optional<double> launchNumber(std::string_view key) {
  auto text = args().get(key);
  if (!text) return std::nullopt;
  auto number = Tools::parseDoubleText(*text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::string sizeText(Size size) {
  return fmt::format("{} x {}", size.width, size.height);
}

std::string rectText(Rect r) {
  return fmt::format("{}, {}, {} x {}", r.x, r.y, r.width, r.height);
}

std::string styleText(WindowStyle style) {
  switch (style) {
    case WindowStyle::pip:
      return "WindowStyle.pip";
    case WindowStyle::panel:
      return "WindowStyle.panel";
    case WindowStyle::normal:
      break;
  }
  return "WindowStyle.normal";
}

// Wraps a handler picked from the table as one task for tulo::spawn. It holds a bare pointer, so
// the service must live until the handler has ended.
QCoro::Task<> runEvent(WindowService* service, QCoro::Task<> (WindowService::*handler)()) {
  co_await (service->*handler)();
}

JsonMap videoParams() {
  return Bridge4uvo::getVideoParams(store().state().video);
}

void sendVMode(std::string_view mode) {
  JsonMap params;
  params[std::string(window_service_keys::kVMode)] = std::string(mode);
  bridge4uvo().baseParams(std::move(params));
}

}  // namespace

// The launch action, read once here, picks the names broadcast at showing and closing. A missing
// action, or one other than video, gives the audio names.
WindowService::WindowService() {
  const bool video =
      args().get(launch_keys::kAction) == std::string(window_service_keys::kActionVideo);
  closeEventName =
      std::string(video ? window_service_keys::kVideoClose : window_service_keys::kAudioClose);
  showEventName =
      std::string(video ? window_service_keys::kVideoShow : window_service_keys::kAudioShow);
}

void WindowService::handleEvent(const std::string& eventName) {
  using Handler = QCoro::Task<> (WindowService::*)();
  static const std::map<std::string, Handler, std::less<>> table = {
      {names::kEventClose, &WindowService::onWindowClose},
      {names::kEventFocus, &WindowService::onWindowFocus},
      {names::kEventBlur, &WindowService::onWindowBlur},
      {names::kEventMaximize, &WindowService::onWindowMaximize},
      {names::kEventUnmaximize, &WindowService::onWindowUnmaximize},
      {names::kEventResize, &WindowService::onWindowResized},
      {names::kEventMove, &WindowService::onWindowMoved},
      {names::kEventEnterFullScreen, &WindowService::onWindowEnterFullScreen},
      {names::kEventLeaveFullScreen, &WindowService::onWindowLeaveFullScreen},
  };
  // A name that is not in the table is ignored without a console line.
  auto found = table.find(eventName);
  if (found != table.end()) tulo::spawn(runEvent(this, found->second));
}

QCoro::Task<> WindowService::initialize() {
  auto width = launchNumber(launch_keys::kWidth);
  auto height = launchNumber(launch_keys::kHeight);
  // The two values count only as a pair: a launch with a width but no usable height takes both
  // defaults, so the window never mixes a given side with a default one.
  if (!width || !height) {
    VnConsole::info(window_service_keys::kLineDefaultSize, window_service_keys::kTagWindow);
    width = window_service_keys::kDefaultWidth;
    height = window_service_keys::kDefaultHeight;
  }
  windowSize = {*width, *height};
  auto screenW = launchNumber(launch_keys::kScreenW);
  auto screenH = launchNumber(launch_keys::kScreenH);
  if (screenW && screenH) {
    screenSize = {*screenW, *screenH};
  } else {
    VnConsole::info(window_service_keys::kLineDefaultScreen, window_service_keys::kTagWindow);
    // The plugin is asked only when the launch arguments lack the screen size. No display gives 0
    // x 0, while a missing plugin makes initialize fail here, before the window manager is set up.
    screenSize = (co_await screenRetriever().primaryDisplaySize()).value_or(Size{});
  }

  WindowManager& manager = windowManager();
  co_await manager.ensureInitialized();
  // The service is looked up again at each event, so a replacement set later receives the events
  // without a new registration. Being installed before the showing starts, the handler also
  // catches the first events.
  manager.setEventHandler([](const std::string& name) { windowService().handleEvent(name); });

  const DesktopChannel& channel = desktopChannel();
  const bool simpleAudio =
      channel.isAudio() &&
      channel.audioMode() == std::string(window_service_keys::kAudioModeSimple);
  WindowOptions options;
  options.size = windowSize;
  options.skipTaskbar = simpleAudio;
  options.titleBarHidden = !onMacOS();
  VnConsole::info(std::string(window_service_keys::kLineInit) + sizeText(windowSize) +
                  " win:" + styleText(store().state().window.windowStyle));
  // Spawned and not awaited, so that initialize can go on to turn close prevention on without
  // waiting for the window to appear. The options are taken by value because this frame may end
  // first.
  tulo::spawn(_showWhenReady(options, simpleAudio));
  // With prevention on, a close request arrives as an event and onWindowClose can stop the player
  // and report before the window goes.
  co_await manager.setPreventClose(true);
}

QCoro::Task<> WindowService::_showWhenReady(WindowOptions options, bool simpleAudio) {
  co_await windowManager().waitUntilReadyToShow(options);
  co_await _readyStep(simpleAudio);
}

// Sets the minimum size and then shows the window. Platforms outside runsReadyStep go straight to
// the broadcast, so the host hears of the showing there too.
QCoro::Task<> WindowService::_readyStep(bool simpleAudio) {
  WindowManager& manager = windowManager();
  if (runsReadyStep()) {
    if (desktopChannel().isAudio()) {
      VnConsole::info(std::string(window_service_keys::kLineAudioMinSize) + sizeText(windowSize),
                      window_service_keys::kTagWindow);
      // An audio window may not shrink below its launch size; a video window takes the minimum of
      // its current style instead.
      co_await manager.setMinimumSize(windowSize);
    } else {
      const Size minSize = curSizeConfig().minSize;
      VnConsole::info(std::string(window_service_keys::kLineMinSize) + sizeText(minSize));
      co_await manager.setMinimumSize(minSize);
    }
    if (!simpleAudio) {
      co_await manager.show();
      co_await manager.focus();
    } else {
      // Simple audio runs without a visible window. It is made transparent and sent to the bottom
      // before show, so that the brief show and hide cannot be seen. WindowService::show undoes
      // these settings when the window is wanted.
      co_await manager.setSkipTaskbar(true);
      co_await manager.setHasShadow(false);
      co_await manager.setOpacity(0);
      co_await manager.setAlwaysOnBottom(true);
      co_await manager.show();
      co_await manager.focus();
      co_await manager.hide();
    }
  }
  bridge().broadcast(showEventName);
}

QCoro::Task<> WindowService::show() {
  WindowManager& manager = windowManager();
  // Reverses, setting by setting, what the simple audio start and manualClose did to the window.
  // The settings come before restore and show, so that the window appears with its final look.
  co_await manager.setSkipTaskbar(false);
  co_await manager.setHasShadow(true);
  co_await manager.setOpacity(1.0);
  if (!onMacOS()) co_await manager.setAlwaysOnBottom(false);
  co_await manager.restore();
  co_await manager.show();
  co_await manager.focus();
}

// Closes on the module's own request: the window disappears first and the player is torn down
// behind it, so the user does not wait for the teardown. The final dispatch comes last because it
// ends the session the earlier steps still use.
QCoro::Task<> WindowService::manualClose() {
  VnConsole::info(window_service_keys::kLineManualClose, window_service_keys::kTagWindowManager);
  co_await store().dispatch(handleBeforeClose());
  WindowManager& manager = windowManager();
  co_await manager.hide();
  co_await manager.setSkipTaskbar(true);
  co_await manager.setHasShadow(false);
  co_await manager.setOpacity(0);
  co_await _closePlayer();
  if (!onMacOS()) co_await manager.setAlwaysOnBottom(true);
  co_await store().dispatch(cleanCacheAndClose());
}

// Only asks the plugin to close. While prevention is on, the cleanup follows in onWindowClose when
// the close event arrives.
QCoro::Task<> WindowService::close() {
  VnConsole::info(window_service_keys::kLineClose);
  co_await windowManager().close();
}

QCoro::Task<> WindowService::_closePlayer() {
  CaspenController& caspen = CaspenController::instance();
  const bool prepared = caspen.isPrepared();
  VnConsole::info(std::string(window_service_keys::kLineClosePlayer) +
                  (prepared ? "true" : "false"));
  // A close that hid the window first finds the video paused already (the
  // hidden window pauses it): a second pause would tell the host twice.
  if (prepared && caspen.isPlaying()) caspen.pause();
  // Destroyed whatever its state (a failed or still loading video too), as a
  // switch does: its "beforeDestroy" sends the host the video's stop. A
  // second close finds it no longer observed, so the stop goes once.
  co_await caspen.destroy();
  // A video that never had a player was announced all the same.
  videoCommands().reportStopWithoutPlayer();
}

QCoro::Task<> WindowService::onWindowClose() {
  WindowManager& manager = windowManager();
  const bool prevent = co_await manager.isPreventClose();
  VnConsole::info(std::string(window_service_keys::kLineOnWindowClose) +
                  (prevent ? "true" : "false"));
  // Prevention is off once the cleanup below has run, so the close event caused by the final close
  // call returns here and the cleanup is not repeated.
  if (!prevent) co_return;
  co_await _closePlayer();
  bridge().broadcast(closeEventName);
  UiState::onWindowClose();
  sornReport().closeWinReport();
  if (!onMacOS()) {
    co_await manager.hide();
    co_await manager.setSkipTaskbar(true);
  }
  // Must come before the close below; with prevention still on, that close would come back as
  // another event and run the cleanup again.
  co_await manager.setPreventClose(false);
  tulo::spawn(manager.close());
  VnConsole::info(window_service_keys::kLineClose);
}

QCoro::Task<> WindowService::onWindowFocus() {
  // Noted before anything is awaited, so that isJustChangeFocus already sees the new time while
  // the pin is being restored.
  lastFocusTime = CommonUtil::currentTimeMillis();
  // Puts back a pin that was lifted for a while. The flag is cleared only after the plugin has
  // answered, so if pinning fails the next focus tries again.
  if (isPinCancelled) {
    co_await pinTop(true);
    isPinCancelled = false;
    VnConsole::info(window_service_keys::kLineResetPin);
  }
  bridge().broadcast(window_service_keys::kFocus);
}

QCoro::Task<> WindowService::onWindowBlur() {
  bridge().broadcast(window_service_keys::kBlur);
  co_return;
}

QCoro::Task<> WindowService::pinTop(bool pin) {
  // Remembers the user's choice apart from the window's real state: pip forces the window on top
  // without touching isPinned, and exitPip returns to the value kept here.
  isPinned = pin;
  co_await windowManager().setAlwaysOnTop(pin);
}

// Asks for the real state, so it can be true in pip while isPinned is false.
QCoro::Task<bool> WindowService::isPinTop() {
  co_return co_await windowManager().isAlwaysOnTop();
}

// True while less than the limit has passed since the last focus; at exactly the limit it is
// already false. It lets a caller tell a click that only brought the window forward from one meant
// for the player.
bool WindowService::isJustChangeFocus() const {
  return CommonUtil::currentTimeMillis() - lastFocusTime < window_service_keys::kFocusClickWindowMs;
}

QCoro::Task<> WindowService::setTitle(std::string title) {
  co_await windowManager().setTitle(std::move(title));
}
QCoro::Task<> WindowService::minimize() {
  co_await windowManager().minimize();
}
QCoro::Task<> WindowService::startDragging() {
  co_await windowManager().startDragging();
}

// Follows the window style in the store, not isPip, so the style must be updated before a caller
// relies on the result.
WindowSizeConfig WindowService::curSizeConfig() const {
  switch (store().state().window.windowStyle) {
    case WindowStyle::pip:
      return pipSizeConfig;
    case WindowStyle::panel:
      return panelSizeConfig;
    case WindowStyle::normal:
      break;
  }
  return normalSizeConfig;
}

QCoro::Task<bool> WindowService::isFullScreen() {
  auto asking = windowManager().isFullScreen();
  const bool full = co_await std::move(asking);
  co_return full;
}

QCoro::Task<> WindowService::toggleFullScreen() {
  WindowManager& manager = windowManager();
  // Always-on-top is lifted during the switch and put back at the end, so a pinned window is still
  // pinned afterwards.
  const bool onTop = co_await manager.isAlwaysOnTop();
  if (onTop) co_await manager.setAlwaysOnTop(false);
  const bool full = co_await manager.isFullScreen();
  co_await manager.setFullScreen(!full);
  // full is the state before the switch, so false means the window has just entered full screen.
  // The handler is run directly and does not wait for the window's event; when that event comes
  // too, m_reportedFullScreen makes it a no-op.
  if (!full) {
    co_await onWindowEnterFullScreen();
  } else {
    co_await onWindowLeaveFullScreen();
  }
  if (onTop) co_await manager.setAlwaysOnTop(true);
}

// The window's own event and toggleFullScreen both run these; each change
// is reported once. The store goes first, so that the report carries the new
// state.
QCoro::Task<> WindowService::onWindowEnterFullScreen() {
  // exchange sets the flag and returns the old value in one step, before anything is awaited. The
  // first call gets false and reports; a second gets true and leaves. Leaving full screen mirrors
  // this.
  if (std::exchange(m_reportedFullScreen, true)) co_return;
  store().dispatch(UpdateFullScreenAction(true));
  sendVMode(window_service_keys::kVModeFullScreen);
  bridge4uvo().onPlayerEvent(window_service_keys::kOnEnterFullScreen, videoParams());
  co_await _handleWindowSizeChanged();
}

QCoro::Task<> WindowService::onWindowLeaveFullScreen() {
  if (!std::exchange(m_reportedFullScreen, false)) co_return;
  store().dispatch(UpdateFullScreenAction(false));
  sendVMode(window_service_keys::kVModePage);
  bridge4uvo().onPlayerEvent(window_service_keys::kOnExitFullScreen, videoParams());
  co_await _handleWindowSizeChanged();
}

QCoro::Task<> WindowService::maximize(bool on) {
  // Set before the plugin is called, because the resulting window event reads it to report a click
  // and not a drag.
  isManualMaximize = true;
  if (on) {
    co_await windowManager().maximize();
  } else {
    co_await windowManager().unmaximize();
  }
  co_await _handleWindowSizeChanged();
}

QCoro::Task<> WindowService::_reportMaximize(bool maximized) {
  // Named: g++ 12 frees the frame of a task awaited in a condition too early.
  auto askFullScreen = windowManager().isFullScreen();
  // Maximize events that arrive in full screen are not reported.
  if (co_await std::move(askFullScreen)) co_return;
  // Awaited, so that the store holds the new window state before the host is told.
  co_await store().dispatch(updateWindowState(WindowStateUpdate{.isMaximize = maximized}));
  bridge4uvo().onPlayerEvent(
      maximized ? window_service_keys::kOnWindowMaximize : window_service_keys::kOnWindowUnmaximize,
      videoParams());
  JsonMap data;
  data[std::string(window_service_keys::kC)] = std::string(window_service_keys::kFunction);
  data[std::string(window_service_keys::kD)] = std::string(window_service_keys::kMaximizeStat);
  data[std::string(window_service_keys::kActionKey)] = std::string(
      maximized ? window_service_keys::kActionMax : window_service_keys::kActionRestore);
  data[std::string(window_service_keys::kTrigger)] = std::string(
      isManualMaximize ? window_service_keys::kTriggerClick : window_service_keys::kTriggerDrag);
  bridge4uvo().click(std::string(window_service_keys::kMaximizeStat), std::move(data));
  // Used up by this report: the next change counts as a drag unless maximize is called again.
  isManualMaximize = false;
  co_await _handleWindowSizeChanged();
}

QCoro::Task<> WindowService::onWindowMaximize() {
  co_await _reportMaximize(true);
}

QCoro::Task<> WindowService::onWindowUnmaximize() {
  co_await _reportMaximize(false);
}

QCoro::Task<> WindowService::_handleWindowSizeChanged() {
  // The event carries only its name, so the size is asked from the plugin. An observer removed by
  // an earlier one in the same round is still called and must stay alive until the round ends.
  windowSize = co_await windowManager().getSize();
  // A copy: an observer may remove itself while it is called.
  const std::vector<WindowEventObserver*> current = observers;
  for (WindowEventObserver* observer : current) observer->onWindowResized(isPip, windowSize);
}

QCoro::Task<> WindowService::_checkRecordLastWindowBounds() {
  // Outside pip the bounds belong to the normal or panel window and must not overwrite the
  // remembered pip place.
  if (!isPip) co_return;
  const Rect bounds = co_await windowManager().getBounds();
  lastPipX = bounds.x;
  lastPipY = bounds.y;
  lastPipWidth = bounds.width;
  lastPipHeight = bounds.height;
  VnConsole::info(std::string(window_service_keys::kLinePipRect) + rectText(bounds),
                  window_service_keys::kTagWindow);
}

QCoro::Task<> WindowService::onWindowResized() {
  // Two separate tasks, so that recording the pip bounds does not wait for the observers and a
  // failure in one does not stop the other.
  tulo::spawn(_handleWindowSizeChanged());
  tulo::spawn(_checkRecordLastWindowBounds());
  co_return;
}

QCoro::Task<> WindowService::onWindowMoved() {
  co_await _checkRecordLastWindowBounds();
}

QCoro::Task<> WindowService::enterPip() {
  WindowManager& manager = windowManager();
  const bool full = co_await manager.isFullScreen();
  // Runs before isPip is set, so on a first entry it records nothing; when already in pip it
  // refreshes the remembered bounds.
  co_await _checkRecordLastWindowBounds();
  isPip = true;
  // With a remembered size of 320 x 180 the window gets that size again; a side that is still zero
  // or less takes the configured one.
  const double width = lastPipWidth > 0 ? lastPipWidth : pipSizeConfig.size.width;
  const double height = lastPipHeight > 0 ? lastPipHeight : pipSizeConfig.size.height;
  if (full) co_await manager.setFullScreen(false);
  co_await manager.setMinimumSize(pipSizeConfig.minSize);
  // The pip config must carry a maxSize, since it is dereferenced here.
  co_await manager.setMaximumSize(*pipSizeConfig.maxSize);
  // -1 marks a coordinate that was never recorded, and one such value is enough to choose the
  // bottom right corner.
  if (lastPipX != -1 && lastPipY != -1) {
    const Rect bounds{lastPipX, lastPipY, width, height};
    VnConsole::info(std::string(window_service_keys::kLinePipBounds) + rectText(bounds),
                    window_service_keys::kTagWindow);
    co_await manager.setBounds(bounds, true);
  } else {
    co_await manager.setSize({width, height});
    co_await manager.setAlignment(names::kAlignBottomRight, true);
  }
  co_await manager.setAlwaysOnTop(true);
}

QCoro::Task<> WindowService::exitPip() {
  WindowManager& manager = windowManager();
  // Cleared first, so that the resizing below is not recorded as the last pip bounds.
  isPip = false;
  co_await manager.setAlwaysOnTop(isPinned);
  const WindowSizeConfig config = curSizeConfig();
  VnConsole::info(std::string(window_service_keys::kLineMinSize) + sizeText(config.minSize),
                  window_service_keys::kTagWindow);
  co_await manager.setMinimumSize(config.minSize);
  // The pip maximum is lifted before setSize; otherwise it could hold the larger window down.
  co_await manager.setMaximumSize(
      {window_service_keys::kMaxWidth, window_service_keys::kMaxHeight});
  co_await manager.setSize(config.size);
  co_await manager.center();
  co_await _handleWindowSizeChanged();
}

QCoro::Task<> WindowService::adaptMinSize() {
  auto asking = windowManager().isFullScreen();
  // Full screen keeps its limits; the minimum is applied only to a window that can be resized.
  if (co_await std::move(asking)) co_return;
  auto setting = windowManager().setMinimumSize(curSizeConfig().minSize);
  co_await std::move(setting);
}

QCoro::Task<> WindowService::setSize(double width, double height) {
  co_await windowManager().setSize({width, height});
  // Read back because the window may end up with another size than requested, for example when a
  // limit applies.
  windowSize = co_await windowManager().getSize();
}

QCoro::Task<> WindowService::adpateVideoFrameSize(int videoWidth, int videoHeight) {
  VnConsole::info(std::string(window_service_keys::kLineVideoFrame) + std::to_string(videoWidth) +
                      " " + std::to_string(videoHeight),
                  window_service_keys::kTagWindowManager);
  // The video's dimensions go only to the console line; what is refreshed is the window's own size
  // for the observers and, in pip, the remembered bounds.
  co_await _handleWindowSizeChanged();
  co_await _checkRecordLastWindowBounds();
}

// The pointer is borrowed, so an observer must remove itself before it is destroyed. One added
// twice is called twice for each change.
void WindowService::addObserver(WindowEventObserver* observer) {
  observers.push_back(observer);
}

void WindowService::removeObserver(WindowEventObserver* observer) {
  // Takes out every entry of this observer, including duplicates; an unknown one changes nothing.
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

WindowService& WindowService::instance() {
  return WindowServiceSlot::get();
}
void WindowService::setInstance(std::shared_ptr<WindowService> service) {
  WindowServiceSlot::set(std::move(service));
}

}  // namespace vorna
