#pragma once

#include <functional>

class QObject;

namespace tulo {

// Queues `work` to run later on the event loop of `context`'s thread; safe to
// call from any thread. The work runs in the error zone current at the call
// (an exception it throws goes to that zone) and is dropped if `context` is
// destroyed first.
void postTask(QObject* context, std::function<void()> work);

// Delivers the posted events of the calling thread until no task queued by
// postTask is left (tests, and the manual clock between timers).
void drainPostedEvents();

}  // namespace tulo
