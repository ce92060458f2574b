#pragma once

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {

// The native video player and the embedded web view: they take their channel
// and answer every call with not-implemented until their behaviour is built.
// Engine thread.
void registerVideoPlayerPlugin(tulo::PluginRegistrar& registrar);
void registerWebviewPlugin(tulo::PluginRegistrar& registrar);

}  // namespace engine_plugins
