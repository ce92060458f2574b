#pragma once

#include <span>

#include "tulo/tulo_embedder.h"

namespace win_tulo_module {

// One engine plugin: the registrar name it is registered under and its
// library's registration function.
struct PluginEntry {
  const char* registrarName;
  void (*registerWithRegistrar)(TuloPluginRegistrarRef registrar);
};

// The eight plugins of every window, in registration order.
std::span<const PluginEntry> enginePlugins();

// Registers them with `engine`, in order, one debug log line each.
void registerEnginePlugins(TuloEngineRef engine);
// Registers `plugins` with `engine`, in order. A registration that throws is
// logged and the window goes on without that plugin.
void registerEnginePlugins(TuloEngineRef engine, std::span<const PluginEntry> plugins);

}  // namespace win_tulo_module
