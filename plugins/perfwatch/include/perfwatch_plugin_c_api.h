#pragma once

// Registration of perfwatch_plugin with an engine, called by the host module for every
// window it opens, on the window thread.

#include "tulo/tulo_embedder.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the "perfwatch" channel on the registrar's messenger and gives a new plugin
// (start time -1) to the registrar.
TULO_EXPORT void PerfwatchPluginCApiRegisterWithRegistrar(TuloPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif
