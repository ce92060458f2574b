#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorna {

// A size in logical pixels.
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A window's place and size in logical pixels.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// Options of the window's first showing.
struct WindowOptions {
  Size size;
  bool center = true;
  bool transparentBackground = true;
  bool skipTaskbar = false;
  bool titleBarHidden = true;
  bool operator==(const WindowOptions&) const = default;
};

// The window-manager plugin as the window service uses it (`windowManager`):
// each operation completes when the plugin has answered and fails with the
// plugin's error. Window events arrive as calls on the channel and go to the
// one event handler, each as a task of its own. UI event loop only.
class WindowManager {
 public:
  using EventHandler = std::function<void(const std::string& eventName)>;

  virtual ~WindowManager() = default;

  virtual QCoro::Task<> ensureInitialized();
  // Waits until the window can show, applies the options, then runs `ready`
  // (not awaited by the caller).
  virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options);
  virtual QCoro::Task<> show();
  virtual QCoro::Task<> hide();
  virtual QCoro::Task<> focus();
  virtual QCoro::Task<> close();
  virtual QCoro::Task<> setPreventClose(bool on);
  virtual QCoro::Task<bool> isPreventClose();
  virtual QCoro::Task<> maximize();
  virtual QCoro::Task<> unmaximize();
  virtual QCoro::Task<bool> isMaximized();
  virtual QCoro::Task<> minimize();
  virtual QCoro::Task<> restore();
  virtual QCoro::Task<> setFullScreen(bool on);
  virtual QCoro::Task<bool> isFullScreen();
  virtual QCoro::Task<> setAlwaysOnTop(bool on);
  virtual QCoro::Task<bool> isAlwaysOnTop();
  virtual QCoro::Task<> setAlwaysOnBottom(bool on);
  virtual QCoro::Task<> setSkipTaskbar(bool on);
  virtual QCoro::Task<> setHasShadow(bool on);
  virtual QCoro::Task<> setOpacity(double opacity);
  virtual QCoro::Task<> setTitle(std::string title);
  virtual QCoro::Task<> setMinimumSize(Size size);
  virtual QCoro::Task<> setMaximumSize(Size size);
  virtual QCoro::Task<> setSize(Size size);
  virtual QCoro::Task<Size> getSize();
  virtual QCoro::Task<> setBounds(Rect bounds, bool animate = false);
  virtual QCoro::Task<Rect> getBounds();
  virtual QCoro::Task<> center();
  // "center" or "bottomRight" of the screen's work area.
  virtual QCoro::Task<> setAlignment(std::string alignment, bool animate = false);
  virtual QCoro::Task<> startDragging();

  // Sets the receiver of the window events (an empty handler stops them).
  virtual void setEventHandler(EventHandler handler);

  static WindowManager& instance();
  // nullptr restores the built-in client.
  static void setInstance(std::shared_ptr<WindowManager> manager);
};

inline WindowManager& windowManager() {
  return WindowManager::instance();
}

// The screen-information plugin: the primary display's logical size
// (`screenRetriever`). UI event loop only.
class ScreenRetriever {
 public:
  virtual ~ScreenRetriever() = default;
  // Fails when the plugin is missing; a machine without a display gives none.
  virtual QCoro::Task<std::optional<Size>> primaryDisplaySize();

  static ScreenRetriever& instance();
  static void setInstance(std::shared_ptr<ScreenRetriever> retriever);
};

inline ScreenRetriever& screenRetriever() {
  return ScreenRetriever::instance();
}

}  // namespace vorna
