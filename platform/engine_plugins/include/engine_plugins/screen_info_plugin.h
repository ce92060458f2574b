#pragma once

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {

// The screen-information plugin: "getPrimaryDisplay" answers the primary
// screen as a display map, "getAllDisplays" {"displays": [map, ...]} (keys in
// plugin_constants.h; logical pixels). Needs a QGuiApplication. Engine thread.
void registerScreenInfoPlugin(tulo::PluginRegistrar& registrar);

}  // namespace engine_plugins
