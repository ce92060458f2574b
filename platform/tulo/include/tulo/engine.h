#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tulo/tulo_embedder.h"

class QWidget;

namespace tulo {

class BinaryMessenger;
class PluginRegistrar;
class TextureRegistrar;

// C++ face of the embedding API for hosts and plugins.

// What the engine is started from: the asset folder, the ICU data file, the
// compiled UI module, the entry point (empty: the default one) and its
// arguments. A plain value type.
class EngineProject {
 public:
  EngineProject(std::string assetsPath, std::string icuDataPath, std::string uiModulePath);

  void setEntryPoint(std::string name) { m_entryPoint = std::move(name); }
  void setEntryPointArguments(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }

  const std::string& assetsPath() const { return m_assetsPath; }
  const std::string& icuDataPath() const { return m_icuDataPath; }
  const std::string& uiModulePath() const { return m_uiModulePath; }
  const std::string& entryPoint() const { return m_entryPoint; }
  const std::vector<std::string>& entryPointArguments() const { return m_arguments; }

 private:
  std::string m_assetsPath;
  std::string m_icuDataPath;
  std::string m_uiModulePath;
  std::string m_entryPoint;
  std::vector<std::string> m_arguments;
};

// Owns an engine and its view, created with a size from a project; the engine
// runs the UI module until the controller is destroyed. When the engine or the
// view cannot be created, engine() and view() are null and "Failed to create
// view controller." is written to standard error. Engine thread.
class ViewController {
 public:
  ViewController(int width, int height, const EngineProject& project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  TuloViewControllerRef ref() const { return m_controller; }
  TuloEngineRef engine() const;
  // The view widget; null on failure.
  QWidget* view() const;
  // The view's native window id; 0 on failure.
  std::uintptr_t nativeWindow() const;
  // The native side of the engine's messenger; null on failure.
  BinaryMessenger* messenger() const;
  TextureRegistrar* textureRegistrar() const;
  // The registrar for the plugin `name`; null on failure.
  PluginRegistrar* registrarForPlugin(const std::string& name) const;

  // The engine's answer to a top-level window message, if it handled it (the
  // stand-in handles none).
  std::optional<std::intptr_t> handleTopLevelWindowProc(void* window, unsigned int message, std::uintptr_t wparam,
                                                        std::intptr_t lparam) const;
  void reloadSystemFonts() const;

 private:
  TuloViewControllerRef m_controller = nullptr;
};

// The C++ objects behind C handles (handles come from the engine; null gives null).
BinaryMessenger* messengerFromRef(TuloMessengerRef messenger);
TextureRegistrar* textureRegistrarFromRef(TuloTextureRegistrarRef registrar);
PluginRegistrar* pluginRegistrarFromRef(TuloPluginRegistrarRef registrar);
QWidget* widgetFromRef(TuloViewRef view);

}  // namespace tulo
