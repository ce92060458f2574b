/*
 * Sends exceptions that nothing else catches to the handler of the zone the code runs in. A Scope
 * makes a zone current for its thread, current() reads it or falls back to a shared root zone, and
 * report() calls its handler. The root writes to standard error and then posts the error to the
 * registered listeners. spawn() ties a detached coroutine to the zone current when it starts.
 */
#include "tulo/error_zone.h"

#include <cxxabi.h>

#include <QObject>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "tulo/event_loop.h"

namespace tulo {

struct ErrorZone::Impl {
  Handler handler;
};

namespace {

// Null means the root zone. Owning the pointer keeps a zone's state alive while it is current.
thread_local std::shared_ptr<const void> t_current;

void writeUncaught(std::exception_ptr error) {
  std::fprintf(stderr, "tulo: uncaught exception: %s\n", describeException(error).c_str());
  std::fflush(stderr);
}

struct UncaughtListenerEntry {
  ErrorZone::ListenerId id;
  QPointer<QObject> context;
  ErrorZone::UncaughtListener listener;
};

// Guards both the listener list and the id counter.
std::mutex g_listenersMutex;
std::vector<UncaughtListenerEntry> g_listeners;
ErrorZone::ListenerId g_lastListenerId = 0;

void writeListenerFailure(std::exception_ptr error) {
  std::fprintf(stderr, "tulo: uncaught-error listener failed: %s\n",
               describeException(error).c_str());
  std::fflush(stderr);
}

// What the root zone does with an error: the standard-error line, then a
// delivery to every listener, later.
void handleAtRoot(std::exception_ptr error) {
  writeUncaught(error);
  std::vector<UncaughtListenerEntry> listeners;
  {
    std::lock_guard lock(g_listenersMutex);
    // Copied so that the lock is not held while posting. A listener removed after this point can
    // still receive this error.
    listeners = g_listeners;
  }
  if (listeners.empty()) return;
  const ErrorZone::UncaughtError uncaught{describeException(error), exceptionTypeName(error)};
  // The deliveries run in a zone of their own: a failing listener must not
  // come back here.
  static const ErrorZone deliveries(writeListenerFailure);
  for (const auto& entry : listeners) {
    // The QPointer turns null when its context is destroyed. The entry stays in the list but is
    // passed over.
    if (!entry.context) continue;
    postTask(entry.context, deliveries,
             [listener = entry.listener, uncaught] { listener(uncaught); });
  }
}

// Both parameters are taken by value so that they live in the coroutine frame. References would
// dangle once spawn() returns at the first suspension.
QCoro::Task<> runDetached(QCoro::Task<> task, ErrorZone zone) {
  try {
    co_await std::move(task);
  } catch (...) {
    zone.report(std::current_exception());
  }
}

}  // namespace

ErrorZone::ErrorZone(Handler handler) : m_impl(std::make_shared<Impl>(Impl{std::move(handler)})) {}

ErrorZone::ErrorZone(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ErrorZone ErrorZone::current() {
  if (t_current) {
    return ErrorZone(
        std::const_pointer_cast<Impl>(std::static_pointer_cast<const Impl>(t_current)));
  }
  static const auto root = std::make_shared<Impl>(Impl{handleAtRoot});
  return ErrorZone(root);
}

void ErrorZone::report(std::exception_ptr error) const {
  try {
    if (m_impl->handler) {
      m_impl->handler(error);
    } else {
      writeUncaught(error);
    }
  } catch (...) {
    // A handler's own exception ends here and is not reported again, which could otherwise loop.
    std::fprintf(stderr, "tulo: error handler failed: %s\n",
                 describeException(std::current_exception()).c_str());
    std::fflush(stderr);
  }
}

ErrorZone::ListenerId ErrorZone::addUncaughtListener(QObject* context, UncaughtListener listener) {
  std::lock_guard lock(g_listenersMutex);
  // The first id is 1.
  const ListenerId id = ++g_lastListenerId;
  g_listeners.push_back({id, context, std::move(listener)});
  return id;
}

void ErrorZone::removeUncaughtListener(ListenerId id) {
  std::lock_guard lock(g_listenersMutex);
  std::erase_if(g_listeners, [id](const UncaughtListenerEntry& entry) { return entry.id == id; });
}

// The previous zone is saved before the new one replaces it, so scopes must end on their own
// thread, in reverse order of creation.
ErrorZone::Scope::Scope(const ErrorZone& zone) : m_previous(std::move(t_current)) {
  t_current = zone.m_impl;
}

ErrorZone::Scope::~Scope() {
  t_current = std::move(m_previous);
}

std::string describeException(std::exception_ptr error) {
  if (!error) {
    return "no exception";
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string typeName(const char* mangledName) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so the buffer is released with free. If demangling
  // fails, the raw name is returned.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangledName);
}

std::string exceptionTypeName(std::exception_ptr error) {
  if (!error) return "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    // The runtime knows the current type only inside a catch block, hence the rethrow. This also
    // names types outside std::exception: a thrown 42 gives "int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? typeName(type->name()) : std::string("unknown exception");
  }
}

void spawn(QCoro::Task<> task) {
  (void)runDetached(std::move(task), ErrorZone::current());
}

}  // namespace tulo
