#pragma once

#include <memory>
#include <vector>

class QWidget;

namespace tulo {

class BinaryMessenger;
class TextureRegistrar;

// Base of a plugin's object; the registrar keeps it alive for the engine's life.
// Engine thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// What a plugin gets when it is registered: the native side of the engine's
// messenger, the texture registrar, the engine's view, and a place to keep its
// plugin object. The engine owns one registrar per plugin name and destroys
// the plugins it holds before its messenger. Engine thread.
class PluginRegistrar {
 public:
  PluginRegistrar(BinaryMessenger& messenger, TextureRegistrar* textures = nullptr, QWidget* view = nullptr);
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger& messenger() const { return *m_messenger; }
  // Null when the engine has none (tests without textures).
  TextureRegistrar* textureRegistrar() const { return m_textures; }
  QWidget* view() const { return m_view; }

  // The engine sets the view when it creates it.
  void setView(QWidget* view) { m_view = view; }

  void addPlugin(std::unique_ptr<Plugin> plugin);
  // Destroys the plugins (newest first); the engine calls it at shutdown.
  void clearPlugins();

 private:
  BinaryMessenger* m_messenger;
  TextureRegistrar* m_textures;
  QWidget* m_view;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
};

}  // namespace tulo
