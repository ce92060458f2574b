/*
 * Backs a plugin whose handlers keep no state with a single channel and a method table.
 * registerTablePlugin hands the registrar a TablePlugin, which routes each call through dispatch
 * to the handler of its name.
 */
#include "channel_plugin.h"

#include <memory>
#include <string>

namespace engine_plugins::internal {
namespace {

class TablePlugin : public tulo::Plugin {
 public:
  TablePlugin(tulo::BinaryMessenger& messenger, std::string channel,
              const MethodTable<StatelessHandler>& table)
      : m_channel(messenger, std::move(channel)) {
    // The table is captured by reference, not copied, so it must outlive the plugin; callers pass
    // function-local statics.
    m_channel.setMethodCallHandler(
        [&table](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
          dispatch(table, call, std::move(result),
                   [](const StatelessHandler& handler, const auto& args, auto& answer) {
                     handler(args, answer);
                   });
        });
  }
  ~TablePlugin() override { m_channel.setMethodCallHandler({}); }

 private:
  tulo::MethodChannel m_channel;
};

}  // namespace

void registerTablePlugin(tulo::PluginRegistrar& registrar, const char* channel,
                         const MethodTable<StatelessHandler>& table) {
  registrar.addPlugin(std::make_unique<TablePlugin>(registrar.messenger(), channel, table));
}

}  // namespace engine_plugins::internal
