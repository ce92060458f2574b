#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "tulo/event_loop.h"

namespace tulo_test {

// Runs the real event loop (and the engine's posted tasks) until `done`
// holds; false when a minute passes first. For tests of outside machinery
// that runs on real time (a browser, a media decoder), never of timing rules.
inline bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    tulo::drainPostedEvents();
  }
  return true;
}

}  // namespace tulo_test
