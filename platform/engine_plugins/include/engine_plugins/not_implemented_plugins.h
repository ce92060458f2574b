#pragma once

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {

// The embedded web view: it takes its channel and answers every call with
// not-implemented until its behaviour is built. Engine thread. (The video
// player's registration is declared in vexo_video_player/video_player_plugin.h.)
void registerWebviewPlugin(tulo::PluginRegistrar& registrar);

}  // namespace engine_plugins
