#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace vorna {

// Keeps the display awake while a video plays (`wakelock`). A host without a
// wake-lock plugin answers nothing; the client then writes a console line and
// the display follows the system's own rules. UI event loop only.
class Wakelock {
 public:
  virtual ~Wakelock() = default;

  // Keeps the display awake. Never fails.
  virtual QCoro::Task<> enable();
  // Lets the display sleep again. Never fails.
  virtual QCoro::Task<> disable();

  static Wakelock& instance();
  // nullptr restores the built-in client.
  static void setInstance(std::shared_ptr<Wakelock> wakelock);

 private:
  QCoro::Task<> toggle(bool enable);
};

inline Wakelock& wakelock() {
  return Wakelock::instance();
}

}  // namespace vorna
