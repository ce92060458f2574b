// The browser backend lives in a module of its own, loaded when the first
// browser view is made: the browser engine is large (its libraries take a
// good part of the process's start to link) and needs a shared OpenGL
// context, which is slow to set up. A window that never shows a page pays
// for neither, and one that does pays when the page first opens.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "webview_plugin_impl.h"

// Qt's own setter of the application's global share context.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace engine_plugins::webview {
namespace {

constexpr char kModuleName[] = "libwebview_windows_ex_web_engine.so";
constexpr char kFactoryName[] = "WebviewWindowsExMakeWebEngineBackend";

using Factory = ViewBackend* (*)(ViewHost*);

QtMessageHandler g_previousHandler = nullptr;

// Passes on every message but Qt's notice that the attribute below comes
// after the application, which it does on purpose.
void lateAttributeFilter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
  if (g_previousHandler) g_previousHandler(type, context, text);
}

// What the browser engine expects of the application before it is loaded:
// the shared-contexts attribute (engine thread), and the global share
// context that the application would have made at start had the attribute
// been set then (the engine reads it even though its views draw without a
// GPU).
void allowSharedContexts() {
  if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) return;
  g_previousHandler = qInstallMessageHandler(lateAttributeFilter);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(g_previousHandler);
}

// Makes the global share context when there is none: creating it (and asking
// whether contexts may be made on other threads) loads the system's OpenGL
// driver, which takes a while, so it is made on the thread that opens the
// module where the platform allows contexts on other threads, else on the
// engine thread once the module is open, and handed to the engine thread.
// Nobody reads the global share context until the engine thread is told that
// the browser is loaded. `engineThread` is the application's thread, taken on
// the engine thread.
// The one made here (not one the application made).
std::atomic<QOpenGLContext*> g_madeContext = nullptr;
void makeSharedContext(QThread* engineThread) {
  if (QOpenGLContext::globalShareContext()) return;
  auto* context = new QOpenGLContext;
  context->create();
  context->moveToThread(engineThread);
  qt_gl_set_global_share_context(context);
  g_madeContext = context;
}

// Engine thread: the share context made here goes with the application.
void adoptSharedContext() {
  if (QOpenGLContext* context = g_madeContext.exchange(nullptr))
    context->setParent(QCoreApplication::instance());
}

// The module beside the library (or program) holding this code, else the
// one the dynamic loader finds by name.
void* openModule() {
  // RTLD_NODELETE: the browser engine cannot be unloaded once it ran.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&openModule), &self) && self.dli_fname) {
    const auto beside = std::filesystem::path(self.dli_fname).parent_path() / kModuleName;
    if (std::filesystem::exists(beside)) {
      if (void* module = dlopen(beside.c_str(), kFlags)) return module;
    }
  }
  return dlopen(kModuleName, kFlags);
}

void* openModuleOrSay() {
  void* module = openModule();
  if (!module) {
    const char* reason = dlerror();
    std::fprintf(stderr, "webview.ex.win: cannot load the browser (%s): %s\n", kModuleName,
                 reason ? reason : "unknown error");
  }
  return module;
}

// The factory in `module`; null without one.
Factory factoryOf(void* module) {
  if (!module) return nullptr;
  auto factory = reinterpret_cast<Factory>(dlsym(module, kFactoryName));
  if (!factory) std::fprintf(stderr, "webview.ex.win: %s has no %s\n", kModuleName, kFactoryName);
  return factory;
}

// Opening lasts while a thread of its own opens the module.
enum class LoadState { Idle, Opening, Done };
LoadState g_state = LoadState::Idle;
Factory g_factory = nullptr;
// The module's handle once the thread opening it has finished (null when
// it could not be opened).
std::shared_future<void*> g_opening;
// The thread opening it; joined once it has told the engine thread, when a
// plugin goes (its engine shuts down with its window: the process may end
// right after, without another turn of the loop), or at the application's
// end, so that none of its steps runs while the process goes or after it.
std::thread g_openingThread;

// Waits for the thread opening the module (also from the application's
// destructor, before anything of it goes).
void joinOpeningThread() {
  if (g_openingThread.joinable()) g_openingThread.join();
}

// Who waits for the browser, and what to call when it is loaded.
struct Waiter {
  QPointer<QObject> context;
  std::function<void()> loaded;
};
std::vector<Waiter> g_waiting;

// Engine thread: takes the factory from the opened module and tells the
// waiting, each on a later turn of the loop.
void finishOpening() {
  if (g_state != LoadState::Opening) return;
  joinOpeningThread();
  makeSharedContext(QThread::currentThread());
  adoptSharedContext();
  g_factory = factoryOf(g_opening.get());
  g_state = LoadState::Done;
  for (auto& waiter : std::exchange(g_waiting, {})) {
    if (waiter.context) tulo::postTask(waiter.context, std::move(waiter.loaded));
  }
}

// Opening the module links the browser's libraries and runs their
// initialisers, which holds a thread for a good part of a second: that (and
// the share context where it may) is done on a thread of its own, so that the
// engine thread goes on drawing; the rest of the load comes back to the
// engine thread.
void startOpening() {
  g_state = LoadState::Opening;
  allowSharedContexts();
  std::promise<void*> opened;
  g_opening = opened.get_future().share();
  const tulo::ErrorZone zone = tulo::ErrorZone::current();
  QCoreApplication* application = QCoreApplication::instance();
  QThread* engineThread = application->thread();
  qAddPostRoutine(joinOpeningThread);
  g_openingThread = std::thread([opened = std::move(opened), zone, application,
                                 engineThread]() mutable {
    if (QOpenGLContext::supportsThreadedOpenGL()) makeSharedContext(engineThread);
    opened.set_value(openModuleOrSay());
    // The application outlives this thread.
    tulo::postTask(application, zone, finishOpening);
  });
}

}  // namespace

void waitForWebEngineLoader() {
  joinOpeningThread();
}

bool webEngineLoaded() {
  return g_state == LoadState::Done;
}

void loadWebEngine(QObject* context, std::function<void()> loaded) {
  if (g_state == LoadState::Done) {
    tulo::postTask(context, std::move(loaded));
    return;
  }
  g_waiting.push_back({context, std::move(loaded)});
  if (g_state == LoadState::Idle) startOpening();
}

// Without the module the view has no backend: its methods answer not
// implemented.
std::unique_ptr<ViewBackend> makeWebEngineBackend(ViewHost& host) {
  if (g_state == LoadState::Idle) startOpening();
  if (g_state == LoadState::Opening) {
    g_opening.wait();
    finishOpening();
  }
  return g_factory ? std::unique_ptr<ViewBackend>(g_factory(&host)) : nullptr;
}

}  // namespace engine_plugins::webview
