#pragma once

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {

// The clipboard plugin: "writeImage" reads the image file {"imagePath"} and
// puts the image on the system clipboard, answering whether it could. Needs a
// QGuiApplication. Engine thread.
void registerClipboardPlugin(tulo::PluginRegistrar& registrar);

}  // namespace engine_plugins
