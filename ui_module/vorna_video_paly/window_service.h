#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace vorna {

// Owns the player window (`windowService`). Only the steps the foundation
// calls are declared here; the built-in instance finishes each at once. UI
// event loop only.
class WindowService {
 public:
  virtual ~WindowService() = default;

  // Prepares the window and shows it once the window manager is ready.
  // Start-up starts it without waiting for it.
  virtual QCoro::Task<> initialize();
  // Brings a hidden window back in front.
  virtual QCoro::Task<> show();
  // The close asked for by the desktop application or the close button: the
  // window hides at once, the player stops, then the window closes.
  virtual QCoro::Task<> manualClose();
  // Sets always-on-top; completes when the window manager has done so.
  virtual QCoro::Task<> pinTop(bool pin);
  // Whether the window manager reports the window always on top.
  virtual QCoro::Task<bool> isPinTop();

  // Always-on-top was dropped for a main-window ask and comes back at the
  // next focus.
  bool isPinCancelled = false;

  static WindowService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<WindowService> service);
};

inline WindowService& windowService() {
  return WindowService::instance();
}

}  // namespace vorna
