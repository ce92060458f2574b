#include "plugin_registration.h"

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "host_log.h"
#include "perfwatch_plugin_c_api.h"
#include "trelk_uploader_plugin_c_api.h"

namespace win_tulo_module {

std::span<const PluginEntry> enginePlugins() {
  namespace ep = engine_plugins;
  static const PluginEntry plugins[] = {
      {ep::clipboard::kRegistrarName, ClipboardPlusPluginRegisterWithRegistrar},
      {ep::connectivity::kRegistrarName, ConnectivityPluginRegisterWithRegistrar},
      {"PerfwatchPluginCApi", PerfwatchPluginCApiRegisterWithRegistrar},
      {ep::screen_info::kRegistrarName, ScreenInfoPluginRegisterWithRegistrar},
      {ep::video_player::kRegistrarName, VexoVideoPlayerPluginRegisterWithRegistrar},
      {ep::webview::kRegistrarName, WebviewWindowsExPluginRegisterWithRegistrar},
      {ep::window_manager::kRegistrarName, WindowManagerPluginRegisterWithRegistrar},
      {"TrelkUploaderPluginCApi", TrelkUploaderPluginCApiRegisterWithRegistrar},
  };
  return plugins;
}

void registerEnginePlugins(TuloEngineRef engine) {
  for (const PluginEntry& plugin : enginePlugins()) {
    qCDebug(lcWinTuloModule, "register plugin %s", plugin.registrarName);
    plugin.registerWithRegistrar(TuloEngineGetPluginRegistrar(engine, plugin.registrarName));
  }
}

}  // namespace win_tulo_module
