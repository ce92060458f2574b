#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/window_manager.h"

namespace vorna {

// The sizes of one window style.
struct WindowSizeConfig {
  Size size;                    // the default size
  Size minSize;                 // the smallest size the user may drag to
  std::optional<Size> maxSize;  // none: no limit of its own

  bool operator==(const WindowSizeConfig&) const = default;
};

// A view that lays itself out by the window size.
class WindowEventObserver {
 public:
  virtual ~WindowEventObserver() = default;
  virtual void onWindowResized(bool isPip, Size size) = 0;
};

// Owns the player window (`windowService`): its first showing, its sizes for
// the window styles, hiding and closing, focus and always-on-top, full
// screen, maximise, picture-in-picture and the window events the desktop
// application hears about. It drives the window manager and is its event
// receiver. UI event loop only.
class WindowService {
 public:
  // The window's title while no file names it.
  static constexpr char kDefaultTitle[] = "pexa player";

  WindowService();
  virtual ~WindowService() = default;

  // First setup and first showing. Start-up starts it without waiting.
  virtual QCoro::Task<> initialize();
  // Brings a hidden window back in front.
  virtual QCoro::Task<> show();
  // The close asked for by the desktop application or the close button: the
  // window hides at once, the player stops, then the window closes.
  virtual QCoro::Task<> manualClose();
  // Asks the window manager to close the window.
  virtual QCoro::Task<> close();
  // Sets always-on-top (and remembers it as `isPinned`); completes when the
  // window manager has done so.
  virtual QCoro::Task<> pinTop(bool pin);
  // Whether the window manager reports the window always on top.
  virtual QCoro::Task<bool> isPinTop();
  // The window gained focus less than 500 ms ago.
  virtual bool isJustChangeFocus() const;
  virtual QCoro::Task<> setTitle(std::string title);
  virtual QCoro::Task<> minimize();
  virtual QCoro::Task<> startDragging();
  double width() const { return windowSize.width; }
  double height() const { return windowSize.height; }
  // The sizes of the window style the store holds.
  virtual WindowSizeConfig curSizeConfig() const;

  virtual QCoro::Task<bool> isFullScreen();
  virtual QCoro::Task<> toggleFullScreen();
  // Maximises (true) or restores (false), as asked for by the module itself.
  virtual QCoro::Task<> maximize(bool on);
  virtual QCoro::Task<> enterPip();
  virtual QCoro::Task<> exitPip();
  // Unless in full screen, the minimum size of the current window style.
  virtual QCoro::Task<> adaptMinSize();
  // Resizes, then keeps the size the window manager reports.
  virtual QCoro::Task<> setSize(double width, double height);
  virtual QCoro::Task<> adpateVideoFrameSize(int videoWidth, int videoHeight);

  // Window events.
  virtual QCoro::Task<> onWindowClose();
  virtual QCoro::Task<> onWindowFocus();
  virtual QCoro::Task<> onWindowBlur();
  virtual QCoro::Task<> onWindowEnterFullScreen();
  virtual QCoro::Task<> onWindowLeaveFullScreen();
  virtual QCoro::Task<> onWindowMaximize();
  virtual QCoro::Task<> onWindowUnmaximize();
  virtual QCoro::Task<> onWindowResized();
  virtual QCoro::Task<> onWindowMoved();

  void addObserver(WindowEventObserver* observer);
  void removeObserver(WindowEventObserver* observer);

  WindowSizeConfig normalSizeConfig{{1200, 678}, {640, 360}, std::nullopt};
  WindowSizeConfig pipSizeConfig{{448, 252}, {256, 120}, Size{880, 495}};
  WindowSizeConfig panelSizeConfig{{1200, 678}, {1200, 678}, std::nullopt};
  Size screenSize;
  Size windowSize;
  bool isPip = false;
  double lastPipX = -1;
  double lastPipY = -1;
  double lastPipWidth = -1;
  double lastPipHeight = -1;
  bool isPinned = false;
  bool isManualMaximize = false;
  double lastFocusTime = 0;
  // Always-on-top was dropped for a main-window ask and comes back at the
  // next focus.
  bool isPinCancelled = false;
  std::vector<WindowEventObserver*> observers;
  std::string closeEventName;
  std::string showEventName;

  static WindowService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<WindowService> service);

 protected:
  // Runs a window event as a task of its own.
  void handleEvent(const std::string& eventName);
  QCoro::Task<> _showWhenReady(WindowOptions options, bool simpleAudio);
  QCoro::Task<> _readyStep(bool simpleAudio);
  QCoro::Task<> _reportMaximize(bool maximized);
  QCoro::Task<> _closePlayer();
  QCoro::Task<> _handleWindowSizeChanged();
  QCoro::Task<> _checkRecordLastWindowBounds();

 private:
  // The full-screen state last reported to the desktop application.
  bool m_reportedFullScreen = false;
};

inline WindowService& windowService() {
  return WindowService::instance();
}

}  // namespace vorna
