// The embedding C API and its C++ face. C handles point straight at the C++
// objects behind them (messenger, registrars, view widget), except the
// project, engine and view controller, which are defined here.

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "internal.h"
#include "tulo/binary_messenger.h"
#include "tulo/error_zone.h"
#include "tulo/engine.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/event_channel.h"
#include "tulo/tulo_embedder.h"
#include "tulo/ui/binding.h"

struct TuloProject {
  std::string assetsPath;
  std::string icuDataPath;
  std::string uiModulePath;
  std::string entryPoint;
  std::vector<std::string> arguments;
};

struct TuloEngine {
  TuloProject project;
  void* library = nullptr;
  TuloEntryPoint entryPoint = nullptr;
  std::unique_ptr<tulo::MessageHub> hub = std::make_unique<tulo::MessageHub>();
  std::unique_ptr<tulo::TextureRegistrar> textures = std::make_unique<tulo::TextureRegistrar>();
  std::map<std::string, std::unique_ptr<tulo::PluginRegistrar>> registrars;
  QPointer<QWidget> view;
  // Context of the deferred entry-point call, gone with the engine.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

struct TuloViewController {
  TuloEngine* engine;
  // The host may reparent the view into a window that it destroys first.
  QPointer<QWidget> view;
};

namespace {

using tulo::ui::Binding;

// The engine's view. The host gives it the keyboard focus (at start and on
// every activation of its window); it hands the focus on to the UI module's
// widget that last held it, or else to the module's first widget that takes
// the focus, as an engine sends keys into its own focus tree. UI thread.
class EngineView : public QWidget {
 public:
  EngineView() {
    m_watch = QObject::connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget*, QWidget* now) {
                                 if (now && now != this && isAncestorOf(now)) m_inner = now;
                               });
  }
  // Before the members go: the widget's own teardown moves the focus.
  ~EngineView() override { QObject::disconnect(m_watch); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    QWidget* inner = m_inner;
    if (!takesFocus(inner)) inner = firstTakingFocus();
    if (inner) inner->setFocus(event->reason());
  }

 private:
  bool takesFocus(QWidget* widget) const {
    return widget && widget != this && isAncestorOf(widget) && widget->isVisible() &&
           widget->isEnabled();
  }
  QWidget* firstTakingFocus() const {
    for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
      if ((next->focusPolicy() & Qt::TabFocus) && takesFocus(next)) return next;
    }
    return nullptr;
  }

  QPointer<QWidget> m_inner;
  QMetaObject::Connection m_watch;
};

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Engines whose UI module is running, oldest first; the newest one's binding
// is the one in force.
std::vector<TuloEngine*>& runningEngines() {
  static std::vector<TuloEngine*> engines;
  return engines;
}

Binding bindingOf(TuloEngine* engine) {
  return Binding{&engine->hub->uiModuleSide(), engine->textures.get(), engine->view.data()};
}

void refreshBinding() {
  const auto& engines = runningEngines();
  tulo::internal::setBinding(engines.empty() ? Binding{} : bindingOf(engines.back()));
}

void runEntryPoint(TuloEngine* engine) {
  std::vector<const char*> argv;
  for (const auto& argument : engine->project.arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  try {
    engine->entryPoint(engine, static_cast<int>(engine->project.arguments.size()), argv.data());
  } catch (...) {
    std::fprintf(stderr, "tulo: the UI module's entry point failed: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
    std::fflush(stderr);
  }
}

void shutDown(TuloEngine* engine) {
  auto& engines = runningEngines();
  engines.erase(std::remove(engines.begin(), engines.end(), engine), engines.end());
  refreshBinding();
  engine->context.reset();
  // Plugins go first: they hold channels on the messenger and textures.
  for (auto& [name, registrar] : engine->registrars) {
    registrar->clearPlugins();
  }
  engine->registrars.clear();
  tulo::ui::internal::retireMessenger(&engine->hub->uiModuleSide());
}

TuloMonitorDpiProvider g_dpiProvider = nullptr;
void* g_dpiUserData = nullptr;

unsigned int defaultDpi(void* monitor) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    return 96;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  for (QScreen* candidate : QGuiApplication::screens()) {
    if (candidate == monitor) {
      screen = candidate;
    }
  }
  // Qt reports the logical DPI of a screen it scales unscaled (96 at 150 %);
  // the monitor's DPI is that times the scale.
  return screen ? static_cast<unsigned int>(screen->logicalDotsPerInch() * screen->devicePixelRatio() + 0.5) : 96;
}

}  // namespace

extern "C" {

TuloProjectRef TuloProjectCreate(const char* assets_path, const char* icu_data_path, const char* ui_module_path) {
  return new TuloProject{text(assets_path), text(icu_data_path), text(ui_module_path), {}, {}};
}

void TuloProjectSetEntryPoint(TuloProjectRef project, const char* entry_point) {
  project->entryPoint = text(entry_point);
}

void TuloProjectSetArguments(TuloProjectRef project, int argc, const char* const* argv) {
  project->arguments.clear();
  if (!argv || argc <= 0) {
    return;
  }
  for (int i = 0; i < argc; ++i) {
    project->arguments.push_back(text(argv[i]));
  }
}

void TuloProjectDestroy(TuloProjectRef project) { delete project; }

TuloEngineRef TuloEngineCreate(TuloProjectRef project) {
  if (!project) {
    std::fprintf(stderr, "tulo: no project to start the engine from\n");
    return nullptr;
  }
  const std::string& path = project->uiModulePath;
  const std::string entryName = project->entryPoint.empty() ? TULO_DEFAULT_ENTRY_POINT : project->entryPoint;
  dlerror();
  // RTLD_NODELETE: objects the module made (widgets, Qt meta-objects) may
  // outlive the engine, so its code must stay mapped.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* reason = dlerror();
    std::fprintf(stderr, "tulo: cannot load the UI module \"%s\": %s\n", path.c_str(),
                 reason ? reason : "unknown error");
    std::fflush(stderr);
    return nullptr;
  }
  auto entryPoint = reinterpret_cast<TuloEntryPoint>(dlsym(library, entryName.c_str()));
  if (!entryPoint) {
    std::fprintf(stderr, "tulo: the UI module \"%s\" has no entry point \"%s\"\n", path.c_str(), entryName.c_str());
    std::fflush(stderr);
    dlclose(library);
    return nullptr;
  }
  auto* engine = new TuloEngine{};
  engine->project = *project;
  engine->library = library;
  engine->entryPoint = entryPoint;
  return engine;
}

void TuloEngineDestroy(TuloEngineRef engine) {
  if (!engine) {
    return;
  }
  shutDown(engine);
  void* library = engine->library;
  delete engine;
  if (library) {
    dlclose(library);
  }
}

TuloPluginRegistrarRef TuloEngineGetPluginRegistrar(TuloEngineRef engine, const char* plugin_name) {
  auto& registrar = engine->registrars[text(plugin_name)];
  if (!registrar) {
    registrar = std::make_unique<tulo::PluginRegistrar>(engine->hub->nativeSide(), engine->textures.get(),
                                                        engine->view.data());
  }
  return reinterpret_cast<TuloPluginRegistrarRef>(registrar.get());
}

TuloMessengerRef TuloEngineGetMessenger(TuloEngineRef engine) {
  return reinterpret_cast<TuloMessengerRef>(&engine->hub->nativeSide());
}

TuloTextureRegistrarRef TuloEngineGetTextureRegistrar(TuloEngineRef engine) {
  return reinterpret_cast<TuloTextureRegistrarRef>(engine->textures.get());
}

bool TuloEngineReloadSystemFonts(TuloEngineRef) { return false; }

TuloViewControllerRef TuloViewControllerCreate(int width, int height, TuloEngineRef engine) {
  if (!engine) {
    return nullptr;
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "tulo: the engine view needs a QApplication\n");
    std::fflush(stderr);
    TuloEngineDestroy(engine);
    return nullptr;
  }
  auto* view = new EngineView();
  view->resize(std::max(width, 0), std::max(height, 0));
  engine->view = view;
  for (auto& [name, registrar] : engine->registrars) {
    registrar->setView(view);
  }
  runningEngines().push_back(engine);
  refreshBinding();
  // Like a real engine, the module starts on the loop, after the host has
  // finished setting up (plugins, channels).
  tulo::postTask(engine->context.get(), [engine] { runEntryPoint(engine); });
  return new TuloViewController{engine, view};
}

void TuloViewControllerDestroy(TuloViewControllerRef controller) {
  if (!controller) {
    return;
  }
  shutDown(controller->engine);
  delete controller->view.data();
  TuloEngineDestroy(controller->engine);
  delete controller;
}

TuloEngineRef TuloViewControllerGetEngine(TuloViewControllerRef controller) { return controller->engine; }

TuloViewRef TuloViewControllerGetView(TuloViewControllerRef controller) {
  return reinterpret_cast<TuloViewRef>(controller->view.data());
}

bool TuloViewControllerHandleTopLevelWindowProc(TuloViewControllerRef, void*, unsigned int, uintptr_t, intptr_t,
                                                intptr_t*) {
  return false;
}

uintptr_t TuloViewGetNativeWindow(TuloViewRef view) {
  return view ? static_cast<uintptr_t>(reinterpret_cast<QWidget*>(view)->winId()) : 0;
}

void* TuloViewGetWidget(TuloViewRef view) { return reinterpret_cast<QWidget*>(view); }

void TuloSetMonitorDpiProvider(TuloMonitorDpiProvider provider, void* user_data) {
  g_dpiProvider = provider;
  g_dpiUserData = provider ? user_data : nullptr;
}

unsigned int TuloGetDpiForMonitor(void* monitor) {
  return g_dpiProvider ? g_dpiProvider(monitor, g_dpiUserData) : defaultDpi(monitor);
}

TuloMessengerRef TuloPluginRegistrarGetMessenger(TuloPluginRegistrarRef registrar) {
  return reinterpret_cast<TuloMessengerRef>(&tulo::pluginRegistrarFromRef(registrar)->messenger());
}

TuloTextureRegistrarRef TuloPluginRegistrarGetTextureRegistrar(TuloPluginRegistrarRef registrar) {
  return reinterpret_cast<TuloTextureRegistrarRef>(tulo::pluginRegistrarFromRef(registrar)->textureRegistrar());
}

TuloViewRef TuloPluginRegistrarGetView(TuloPluginRegistrarRef registrar) {
  return reinterpret_cast<TuloViewRef>(tulo::pluginRegistrarFromRef(registrar)->view());
}

}  // extern "C"
