#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QObject;

namespace tulo {

// A guard for work started under it: code run through run(), timers created
// and tasks spawned while the zone is current report their uncaught exceptions
// to the zone's one handler instead of ending the process; the event loop goes
// on. Zones are cheap shared handles; the current zone is per thread and is
// carried to timer callbacks and to coroutines resumed by the engine's own
// awaitables (delay, method replies). Engine thread only.
class ErrorZone {
 public:
  using Handler = std::function<void(std::exception_ptr error)>;

  // An error that reached the root zone: its text and its type name.
  struct UncaughtError {
    std::string message;
    std::string stack;
  };
  using UncaughtListener = std::function<void(const UncaughtError& error)>;
  using ListenerId = std::uint64_t;

  explicit ErrorZone(Handler handler);

  // The zone current on this thread; the root zone (which writes the error to
  // standard error) when no zone has been entered.
  static ErrorZone current();

  // Runs `work` with this zone current; an exception escaping it is reported.
  template <class Work>
  void run(Work&& work) const {
    Scope scope(*this);
    try {
      std::forward<Work>(work)();
    } catch (...) {
      report(std::current_exception());
    }
  }

  // Hands `error` to the handler. A handler that throws is itself reported on
  // standard error; nothing escapes.
  void report(std::exception_ptr error) const;

  // Makes a zone current for the scope's lifetime (restores the previous one).
  class Scope {
   public:
    explicit Scope(const ErrorZone& zone);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<const void> m_previous;
  };

  // Listens to the errors that reach the root zone (work started outside every
  // zone). The root zone still writes its standard-error line; each listener
  // then gets the error posted to the event loop of `context` (tulo::postTask),
  // so that it never runs inside the failing code. A listener that throws is
  // written to standard error. Deliveries stop with removeUncaughtListener or
  // when `context` is destroyed.
  static ListenerId addUncaughtListener(QObject* context, UncaughtListener listener);
  static void removeUncaughtListener(ListenerId id);

  friend bool operator==(const ErrorZone& a, const ErrorZone& b) { return a.m_impl == b.m_impl; }

 private:
  struct Impl;
  explicit ErrorZone(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> m_impl;
};

// The text of an exception: what() of a std::exception, else "unknown exception".
std::string describeException(std::exception_ptr error);

// The readable (demangled) type name of an exception ("std::runtime_error",
// "int"); "unknown exception" when there is none.
std::string exceptionTypeName(std::exception_ptr error);

// The readable form of a mangled type name (std::type_info::name()); the name
// itself when it cannot be demangled.
std::string typeName(const char* mangledName);

// Starts `task` detached: nobody awaits it, and an exception it ends with goes
// to the zone that is current when spawn is called. The task has already run
// up to its first suspension when it is passed in, so call spawn inside the
// zone's run() (or from code already running in the zone).
void spawn(QCoro::Task<> task);

}  // namespace tulo
