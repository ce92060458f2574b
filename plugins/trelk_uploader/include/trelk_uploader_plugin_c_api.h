#pragma once

// Registration of trelk_uploader_plugin with an engine, called by the host module for
// every window it opens, on the window thread.

#include "tulo/tulo_embedder.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads the reporting library if it is not loaded yet, installs the "appMonitor"
// channel on the registrar's messenger and gives the plugin to the registrar.
TULO_EXPORT void TrelkUploaderPluginCApiRegisterWithRegistrar(TuloPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif
