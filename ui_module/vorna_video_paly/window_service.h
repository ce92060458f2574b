#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace vorna {

// Owns the player window (`windowService`). Only its start-up step is
// declared here; the built-in instance finishes it at once. UI event loop
// only.
class WindowService {
 public:
  virtual ~WindowService() = default;

  // Prepares the window and shows it once the window manager is ready.
  // Start-up starts it without waiting for it.
  virtual QCoro::Task<> initialize();

  static WindowService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<WindowService> service);
};

inline WindowService& windowService() {
  return WindowService::instance();
}

}  // namespace vorna
