#pragma once

#include <memory>

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {
namespace webview {

class WebviewScript;

// The environment variable naming a script file (see WebviewScript); when
// set, the registered web view is the scriptable one.
inline constexpr char kScriptEnv[] = "WEBVIEW_EX_WIN_SCRIPT";

}  // namespace webview

// The embedded web view: "webview.ex.win" with the per-view method channel
// "webview.ex.win/<texture id>" and event channel ".../events". Renders pages
// with Qt WebEngine into engine textures, or follows the script file named by
// WEBVIEW_EX_WIN_SCRIPT. Engine thread.
void registerWebviewPlugin(tulo::PluginRegistrar& registrar);

// The scriptable web view following `script` (in-process tests): no browser.
void registerScriptedWebviewPlugin(tulo::PluginRegistrar& registrar,
                                   std::shared_ptr<webview::WebviewScript> script);

}  // namespace engine_plugins
