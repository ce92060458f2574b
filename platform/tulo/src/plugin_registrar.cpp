/*
 * Holds what a plugin needs to reach its host, and owns the plugins added to it until they are
 * cleared or the registrar is destroyed.
 */
#include "tulo/plugin_registrar.h"

namespace tulo {

PluginRegistrar::PluginRegistrar(BinaryMessenger& messenger, TextureRegistrar* textures, QWidget* view)
    : m_messenger(&messenger), m_textures(textures), m_view(view) {}

PluginRegistrar::~PluginRegistrar() { clearPlugins(); }

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) {
    m_plugins.push_back(std::move(plugin));
  }
}

void PluginRegistrar::clearPlugins() {
  // Removing from the back destroys the plugins in reverse order of their addition.
  while (!m_plugins.empty()) {
    m_plugins.pop_back();
  }
}

}  // namespace tulo
