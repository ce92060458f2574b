#pragma once

#include "method_table.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"

namespace engine_plugins::internal {

// A stateless handler of one method: the call's arguments and its result.
using StatelessHandler =
    std::function<void(const tulo::EncodableValue& args, tulo::MethodResult& result)>;

// Takes `channel` for the registrar's engine and answers its calls from
// `table` (not-implemented for the methods it lacks); the handler is removed
// again when the plugin goes with its engine.
void registerTablePlugin(tulo::PluginRegistrar& registrar, const char* channel,
                         const MethodTable<StatelessHandler>& table);

}  // namespace engine_plugins::internal
