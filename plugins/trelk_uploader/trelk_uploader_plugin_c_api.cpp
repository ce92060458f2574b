/*
 * Converts the C registrar reference and registers the uploader plugin on the result; a null
 * result registers nothing.
 */
#include "trelk_uploader_plugin_c_api.h"

#include "trelk_uploader_plugin.h"
#include "tulo/engine.h"

void TrelkUploaderPluginCApiRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  if (tulo::PluginRegistrar* target = tulo::pluginRegistrarFromRef(registrar)) {
    trelk_uploader::TrelkUploaderPlugin::RegisterWithRegistrar(*target);
  }
}
