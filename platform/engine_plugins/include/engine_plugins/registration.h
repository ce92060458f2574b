#pragma once

// The registration functions the outside plugin libraries export: each takes
// the registrar the engine gives for the plugin's registrar name
// (plugin_constants.h) and installs the plugin's channels on it.

#include "tulo/tulo_embedder.h"

#ifdef __cplusplus
extern "C" {
#endif

TULO_EXPORT void ClipboardPlusPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT void ConnectivityPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT void ScreenInfoPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT void VexoVideoPlayerPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT void WebviewWindowsExPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT void WindowManagerPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif
