/*
 * Keeps the fixed table of plugins and registers them with an engine, each under its own registrar
 * name. The overload that takes only the engine passes the table to the other one, which handles
 * failures per plugin: one that throws is logged, and the loop goes on to the next.
 */
#include "plugin_registration.h"

#include <exception>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "host_log.h"
#include "perfwatch_plugin_c_api.h"
#include "trelk_uploader_plugin_c_api.h"

namespace win_tulo_module {

std::span<const PluginEntry> enginePlugins() {
  namespace ep = engine_plugins;
  // Static, because the returned span only points at the table, which must outlive the call.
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
  registerEnginePlugins(engine, enginePlugins());
}

void registerEnginePlugins(TuloEngineRef engine, std::span<const PluginEntry> plugins) {
  for (const PluginEntry& plugin : plugins) {
    qCDebug(lcWinTuloModule, "register plugin %s", plugin.registrarName);
    try {
      plugin.registerWithRegistrar(TuloEngineGetPluginRegistrar(engine, plugin.registrarName));
    } catch (const std::exception& error) {
      qCWarning(lcWinTuloModule, "register plugin %s failed: %s", plugin.registrarName,
                error.what());
    } catch (...) {
      // Takes what does not derive from std::exception and so has no text to log; uncaught, it
      // would leave the loop and skip the remaining plugins.
      qCWarning(lcWinTuloModule, "register plugin %s failed", plugin.registrarName);
    }
  }
}

}  // namespace win_tulo_module
