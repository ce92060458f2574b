/*
 * Puts webview::kChannel under an empty method table, so that a call from the UI module finds no
 * handler; the C entry point turns its registrar reference into the C++ registrar and hands it on.
 */
#include "channel_plugin.h"
#include "engine_plugins/not_implemented_plugins.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "tulo/engine.h"

namespace engine_plugins {

// No method is handled yet: every call answers not-implemented.
void registerWebviewPlugin(tulo::PluginRegistrar& registrar) {
  static const internal::MethodTable<internal::StatelessHandler> table;
  internal::registerTablePlugin(registrar, webview::kChannel, table);
}

}  // namespace engine_plugins

extern "C" void WebviewWindowsExPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::registerWebviewPlugin(*tulo::pluginRegistrarFromRef(registrar));
}
