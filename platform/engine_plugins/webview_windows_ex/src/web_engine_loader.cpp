// The browser backend lives in a module of its own, loaded when the first
// browser view is made: the browser engine is large (its libraries take a
// good part of the process's start to link) and needs a shared OpenGL
// context, which is slow to set up. A window that never shows a page pays
// for neither, and one that does pays when the page first opens.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <cstdio>
#include <filesystem>
#include <string>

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
// the shared-contexts attribute, and the global share context that the
// application would have made at start had the attribute been set then
// (the engine reads it even though its views draw without a GPU).
void prepareSharedContext() {
  if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts) &&
      QOpenGLContext::globalShareContext())
    return;
  g_previousHandler = qInstallMessageHandler(lateAttributeFilter);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(g_previousHandler);
  if (!QOpenGLContext::globalShareContext()) {
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    context->create();
    qt_gl_set_global_share_context(context);
  }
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

Factory openFactory() {
  void* module = openModule();
  if (!module) {
    const char* reason = dlerror();
    std::fprintf(stderr, "webview.ex.win: cannot load the browser (%s): %s\n", kModuleName,
                 reason ? reason : "unknown error");
    return nullptr;
  }
  auto factory = reinterpret_cast<Factory>(dlsym(module, kFactoryName));
  if (!factory) std::fprintf(stderr, "webview.ex.win: %s has no %s\n", kModuleName, kFactoryName);
  return factory;
}

enum class LoadState { SharedContext, Module, Done };
LoadState g_state = LoadState::SharedContext;
Factory g_factory = nullptr;

}  // namespace

bool loadWebEngineStep() {
  switch (g_state) {
    case LoadState::SharedContext:
      prepareSharedContext();
      g_state = LoadState::Module;
      return true;
    case LoadState::Module:
      g_factory = openFactory();
      g_state = LoadState::Done;
      return true;
    case LoadState::Done:
      return false;
  }
  return false;
}

// Without the module the view has no backend: its methods answer not
// implemented.
std::unique_ptr<ViewBackend> makeWebEngineBackend(ViewHost& host) {
  while (loadWebEngineStep()) {
  }
  return g_factory ? std::unique_ptr<ViewBackend>(g_factory(&host)) : nullptr;
}

}  // namespace engine_plugins::webview
