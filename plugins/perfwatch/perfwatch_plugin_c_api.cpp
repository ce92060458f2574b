/*
 * Bridges the C entry point to the C++ registration; a reference that yields no registrar installs
 * nothing.
 */
#include "perfwatch_plugin_c_api.h"

#include "perfwatch_plugin.h"
#include "tulo/engine.h"

void PerfwatchPluginCApiRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  if (tulo::PluginRegistrar* target = tulo::pluginRegistrarFromRef(registrar)) {
    perfwatch::PerfwatchPlugin::RegisterWithRegistrar(*target);
  }
}
