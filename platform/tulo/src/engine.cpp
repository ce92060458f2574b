/*
 * Wraps the C embedding API in C++ objects. The ViewController constructor builds a project, an
 * engine and a controller in that order, and its accessors then reach everything else through the
 * controller handle. A failed construction does not throw: it is written to standard error, and
 * the accessors then give null, zero or an empty optional. The functions at the end turn opaque C
 * handles back into C++ pointers.
 */
#include "tulo/engine.h"

#include <cstdio>

#include <QWidget>

#include "tulo/binary_messenger.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"

namespace tulo {

EngineProject::EngineProject(std::string assetsPath, std::string icuDataPath, std::string uiModulePath)
    : m_assetsPath(std::move(assetsPath)),
      m_icuDataPath(std::move(icuDataPath)),
      m_uiModulePath(std::move(uiModulePath)) {}

ViewController::ViewController(int width, int height, const EngineProject& project) {
  TuloProjectRef p = TuloProjectCreate(project.assetsPath().c_str(), project.icuDataPath().c_str(),
                                       project.uiModulePath().c_str());
  TuloProjectSetEntryPoint(p, project.entryPoint().c_str());
  std::vector<const char*> argv;
  for (const auto& argument : project.entryPointArguments()) {
    argv.push_back(argument.c_str());
  }
  // With no arguments the count is 0 and data() may be null.
  TuloProjectSetArguments(p, static_cast<int>(argv.size()), argv.data());
  TuloEngineRef engine = TuloEngineCreate(p);
  // The project is needed only to create the engine, so it is released here whether or not that
  // succeeded.
  TuloProjectDestroy(p);
  // Without an engine no controller is attempted, so the check below covers both failures.
  m_controller = engine ? TuloViewControllerCreate(width, height, engine) : nullptr;
  if (!m_controller) {
    std::fprintf(stderr, "Failed to create view controller.\n");
    std::fflush(stderr);
  }
}

ViewController::~ViewController() { TuloViewControllerDestroy(m_controller); }

TuloEngineRef ViewController::engine() const {
  return m_controller ? TuloViewControllerGetEngine(m_controller) : nullptr;
}

QWidget* ViewController::view() const {
  return m_controller ? widgetFromRef(TuloViewControllerGetView(m_controller)) : nullptr;
}

std::uintptr_t ViewController::nativeWindow() const {
  return m_controller ? TuloViewGetNativeWindow(TuloViewControllerGetView(m_controller)) : 0;
}

BinaryMessenger* ViewController::messenger() const {
  return m_controller ? messengerFromRef(TuloEngineGetMessenger(engine())) : nullptr;
}

TextureRegistrar* ViewController::textureRegistrar() const {
  return m_controller ? textureRegistrarFromRef(TuloEngineGetTextureRegistrar(engine())) : nullptr;
}

PluginRegistrar* ViewController::registrarForPlugin(const std::string& name) const {
  return m_controller ? pluginRegistrarFromRef(TuloEngineGetPluginRegistrar(engine(), name.c_str())) : nullptr;
}

// An empty result means the message was not handled. A handled message whose result is 0 still
// returns a value, so callers must test the optional and not the number.
std::optional<std::intptr_t> ViewController::handleTopLevelWindowProc(void* window, unsigned int message,
                                                                      std::uintptr_t wparam,
                                                                      std::intptr_t lparam) const {
  std::intptr_t result = 0;
  if (m_controller &&
      TuloViewControllerHandleTopLevelWindowProc(m_controller, window, message, wparam, lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

void ViewController::reloadSystemFonts() const {
  if (m_controller) {
    TuloEngineReloadSystemFonts(engine());
  }
}

// The cast checks and adjusts nothing, so the handle must have been made from a pointer to this
// exact class. Null stays null, which the C functions rely on for their own null checks.
BinaryMessenger* messengerFromRef(TuloMessengerRef messenger) {
  return reinterpret_cast<BinaryMessenger*>(messenger);
}

TextureRegistrar* textureRegistrarFromRef(TuloTextureRegistrarRef registrar) {
  return reinterpret_cast<TextureRegistrar*>(registrar);
}

PluginRegistrar* pluginRegistrarFromRef(TuloPluginRegistrarRef registrar) {
  return reinterpret_cast<PluginRegistrar*>(registrar);
}

// As above, the handle must come from a QWidget pointer, not from an unconverted pointer to a
// subclass.
QWidget* widgetFromRef(TuloViewRef view) { return reinterpret_cast<QWidget*>(view); }

}  // namespace tulo
