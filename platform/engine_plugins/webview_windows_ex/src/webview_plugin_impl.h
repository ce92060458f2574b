#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tulo/encodable_value.h"
#include "tulo/event_channel.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"

namespace engine_plugins::webview {

class WebviewScript;

// What a view's backend may do with its view: send events, call the UI
// module, show a new frame. Engine thread.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  virtual std::int64_t textureId() const = 0;
  // Sends {"type", "value"}; dropped while nobody listens.
  virtual bool sendEvent(const std::string& type, const tulo::EncodableValue& value = {}) = 0;
  virtual void callUiModule(const std::string& method, const tulo::EncodableValue& arguments,
                            std::function<void(const tulo::MethodResponse&)> onAnswer) = 0;
  virtual void showFrame(const QImage& frame) = 0;
  // The player window's widget (for its key events); may be null.
  virtual QWidget* playerView() const = 0;
};

// The page behind one view: the browser, or the script. Engine thread.
class ViewBackend {
 public:
  virtual ~ViewBackend() = default;
  // A call on the view's channel (every method of the channel but the
  // unknown ones, which get not-implemented before they come here).
  virtual void handle(const tulo::MethodCall& call, tulo::MethodResult& result) = 0;
};

// Whether `method` is one of the per-view channel's methods.
bool isViewMethod(const std::string& method);

// Loads the browser without holding the engine thread (the player keeps
// drawing meanwhile): the module, and the shared context where the platform
// allows, on a thread of their own. Calls `loaded` on a later turn of the
// loop once the browser is loaded or cannot be; dropped with `context`.
void loadWebEngine(QObject* context, std::function<void()> loaded);
// Whether nothing is left to load: the browser is loaded, or cannot be.
bool webEngineLoaded();
// Waits until the thread opening the browser's module has ended, when one
// runs; the rest of the load still comes on a later turn of the loop, if
// the loop turns again. Engine thread.
void waitForWebEngineLoader();
// Makes the browser backend of one view, loading the browser first if it is
// not yet loaded; null when it cannot be loaded.
std::unique_ptr<ViewBackend> makeWebEngineBackend(ViewHost& host);
// Makes the scripted backend of one view.
std::unique_ptr<ViewBackend> makeScriptedBackend(ViewHost& host,
                                                 std::shared_ptr<WebviewScript> script);

// One native view: its texture, its two channels and its backend.
class View : public ViewHost {
 public:
  View(tulo::PluginRegistrar& registrar, std::int64_t textureId,
       std::shared_ptr<tulo::PixelBufferTexture> texture);
  ~View() override;

  void setBackend(std::unique_ptr<ViewBackend> backend) { m_backend = std::move(backend); }
  std::int64_t textureId() const override { return m_textureId; }
  bool sendEvent(const std::string& type, const tulo::EncodableValue& value) override;
  void callUiModule(const std::string& method, const tulo::EncodableValue& arguments,
                    std::function<void(const tulo::MethodResponse&)> onAnswer) override;
  void showFrame(const QImage& frame) override;
  QWidget* playerView() const override { return m_registrar.view(); }

 private:
  void handleCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);

  tulo::PluginRegistrar& m_registrar;
  std::int64_t m_textureId;
  std::shared_ptr<tulo::PixelBufferTexture> m_texture;
  tulo::MethodChannel m_methods;
  tulo::EventChannel m_events;
  // The listener's sink; shared with the stream handler, which the messenger
  // keeps until the view removes it.
  std::shared_ptr<std::unique_ptr<tulo::EventSink>> m_sink;
  std::unique_ptr<ViewBackend> m_backend;
};

// The "webview.ex.win" plugin: creates and destroys views. Engine thread.
//
// The first browser view loads the browser without holding the event loop
// (so that the player keeps drawing meanwhile); its
// "initialize" is answered once it is loaded. Calls that arrive meanwhile
// and touch a view (another "initialize", a "dispose" of a view) wait and
// are answered in the order they came; any other (a "dispose" of an id that
// names no view, a method the plugin does not have) is answered at once.
class WebviewPlugin : public tulo::Plugin {
 public:
  // Without a script the views render with the browser.
  WebviewPlugin(tulo::PluginRegistrar& registrar, std::shared_ptr<WebviewScript> script);
  ~WebviewPlugin() override;

  View* view(std::int64_t textureId) const;
  std::vector<std::int64_t> viewIds() const;

 private:
  struct PendingCall {
    tulo::MethodCall call;
    std::unique_ptr<tulo::MethodResult> result;
  };

  void handleCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);
  // Answers the waiting calls in order, until one needs a later turn of the
  // event loop.
  void runPending();
  // Whether the call makes or ends a view.
  bool touchesAView(const tulo::MethodCall& call) const;
  void answer(const tulo::MethodCall& call, tulo::MethodResult& result);
  void initialize(tulo::MethodResult& result);
  void dispose(const tulo::EncodableValue& arguments, tulo::MethodResult& result);

  tulo::PluginRegistrar& m_registrar;
  std::shared_ptr<WebviewScript> m_script;
  tulo::MethodChannel m_channel;
  std::map<std::int64_t, std::unique_ptr<View>> m_views;
  // The calls not yet answered, oldest first; the first one is in hand.
  std::deque<PendingCall> m_pending;
  // The context of the later turns: they are dropped with the plugin.
  QObject m_turns;
};

}  // namespace engine_plugins::webview
