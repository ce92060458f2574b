#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "dpi_scale.h"

namespace win_tulo_module {

// The window messages this module handles, with their Windows numbers; the Qt
// events that stand for them are translated by the host widget.
enum class WindowMessage : unsigned int {
  kDestroy = 0x0002,     // the window is going (closed on screen or destroyed)
  kSize = 0x0005,        // the client area changed size
  kActivate = 0x0006,    // the window became active
  kFontChange = 0x001D,  // the application font changed
  kDpiChanged = 0x02E0,  // the window moved to a screen of another DPI
};

// What a message carries: for kDpiChanged, the suggested physical rectangle.
struct MessageParams {
  WindowRect suggested;
};

class HostWidget;

// A top-level window made of a hidden Qt window whose client area one child
// (the content) covers. Process-wide, the number of live objects and whether
// the window class is registered follow the rules of the Windows class: the
// icon of the window that registered the class serves every window created
// while it stays registered, and the class is unregistered when a window goes
// while no object is left. Window thread (the thread that pumps the loop).
class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the hidden top-level window at the origin and size (logical
  // pixels), scaled for the DPI of the screen nearest the origin; then runs
  // OnWindowCreated. An earlier window of this object is destroyed first.
  bool Create(const QString& title, const QString& iconPath, int x, int y, int width, int height);

  void SetQuitOnClose(bool quitOnClose) { m_quitOnClose = quitOnClose; }
  // Null until created and once destroyed.
  QWidget* GetHandle() const;
  // Makes `content` a child filling the client area, with the focus.
  void SetChildContent(QWidget* content);

  // Delivers a message to this window's handling (tests use it for the
  // messages Qt cannot raise on the offscreen platform).
  std::intptr_t SendMessage(WindowMessage message, const MessageParams& params = {});

  static int liveWindowCount();
  static bool classRegistered();
  // The icon of the window that registered the class (null when none).
  static QIcon classIcon();

  // What a posted quit runs when the loop delivers it; the default is
  // QCoreApplication::exit(code). Tests count quits with it.
  using QuitHandler = std::function<void(int exitCode)>;
  static void setQuitHandler(QuitHandler handler);

 protected:
  virtual std::intptr_t HandleWindowMessage(WindowMessage message, const MessageParams& params);
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

  QWidget* childContent() const { return m_child; }

 private:
  friend class HostWidget;
  // Runs OnWindowDestroyed, destroys the window if there still is one, and
  // unregisters the class when no object is left.
  void Destroy();
  void DestroyWindowHandle();

  bool m_quitOnClose = false;
  QPointer<HostWidget> m_window;
  QPointer<QWidget> m_child;
};

// Places `widget` (a top-level window) at the physical rectangle `physical`
// of its screen; Qt positions windows in logical pixels, so the rectangle is
// divided by the screen's device pixel ratio and not scaled twice.
void applyPhysicalGeometry(QWidget& widget, const WindowRect& physical);

}  // namespace win_tulo_module
