/*
 * Makes and ends web views for the UI module and carries messages between each view's channels,
 * its texture and the page behind it. A call on the plugin's channel is noted in the script, if
 * there is one, then answered at once or queued behind a browser load. Answering "initialize"
 * registers a texture, wraps it in a View and gives that a scripted or a browser backend. From
 * then on, calls for the page come in on the view's own channel and go to its backend, which
 * replies and sends events and frames through the View. The queue and the map of views have no
 * lock, so they rely on staying on the engine thread.
 */
#include "webview_windows_ex/webview_plugin.h"

#include <QByteArray>
#include <cstdlib>
#include <set>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "tulo/engine.h"
#include "tulo/event_loop.h"
#include "webview_names.h"
#include "webview_plugin_impl.h"
#include "webview_windows_ex/webview_script.h"

namespace engine_plugins {
namespace webview {

bool isViewMethod(const std::string& method) {
  // The scripted backend refuses a method missing from this set, even when the script holds an
  // answer for it.
  static const std::set<std::string> methods{names::kLoadUrl,
                                             names::kReload,
                                             names::kStop,
                                             names::kPostWebMessage,
                                             names::kSetIsZoomControlEnabled,
                                             names::kSetPopupWindowPolicy,
                                             names::kSetBackgroundColor,
                                             names::kSetSize,
                                             names::kSetOffset,
                                             names::kSetScrollDelta,
                                             names::kSetPointerButton,
                                             names::kSetCursorPos,
                                             names::kSetPointerUpdate,
                                             names::kManuallySetFocus};
  return methods.contains(method);
}

// Both channel names come from the texture id: view 7 gets "webview.ex.win/7" and
// "webview.ex.win/7/events". The second is built from m_methods.name(), so m_methods must stay
// declared before m_events.
View::View(tulo::PluginRegistrar& registrar, std::int64_t textureId,
           std::shared_ptr<tulo::PixelBufferTexture> texture)
    : m_registrar(registrar),
      m_textureId(textureId),
      m_texture(std::move(texture)),
      m_methods(registrar.messenger(), names::kViewChannelPrefix + std::to_string(textureId)),
      m_events(registrar.messenger(), m_methods.name() + names::kEventsSuffix),
      m_sink(std::make_shared<std::unique_ptr<tulo::EventSink>>()) {
  m_methods.setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        handleCall(call, std::move(result));
      });
  // The stream handler holds the sink weakly, so one that runs after the view has gone finds
  // nothing to lock and does nothing. The outer pointer stays the same for the view's life;
  // listening fills the inner one and cancelling empties it.
  std::weak_ptr<std::unique_ptr<tulo::EventSink>> sink = m_sink;
  m_events.setStreamHandler(std::make_unique<tulo::StreamHandlerFunctions>(
      [sink](const tulo::EncodableValue&,
             std::unique_ptr<tulo::EventSink> events) -> std::optional<tulo::MethodError> {
        if (auto held = sink.lock()) *held = std::move(events);
        return std::nullopt;
      },
      [sink](const tulo::EncodableValue&) -> std::optional<tulo::MethodError> {
        if (auto held = sink.lock()) held->reset();
        return std::nullopt;
      }));
}

View::~View() {
  // The backend goes first: it may still send while it closes its page.
  m_backend.reset();
  // This handler captures `this`, so it must be gone before the members are.
  m_methods.setMethodCallHandler({});
  m_events.setStreamHandler({});
  if (auto* textures = m_registrar.textureRegistrar()) textures->unregisterTexture(m_textureId);
}

// Returns false when nobody listens; the event is not kept for a later listener.
bool View::sendEvent(const std::string& type, const tulo::EncodableValue& value) {
  if (!*m_sink) return false;
  (*m_sink)->success(tulo::EncodableMap{{names::kType, type}, {names::kValue, value}});
  return true;
}

void View::callUiModule(const std::string& method, const tulo::EncodableValue& arguments,
                        std::function<void(const tulo::MethodResponse&)> onAnswer) {
  m_methods.invokeMethod(method, arguments, std::move(onAnswer));
}

void View::showFrame(const QImage& frame) {
  // The frame is stored before the engine is told of it, so a read set off by the notice finds the
  // new picture.
  m_texture->setFrame(frame);
  if (auto* textures = m_registrar.textureRegistrar()) {
    textures->markTextureFrameAvailable(m_textureId);
  }
}

void View::handleCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
  // There is no backend when the browser could not be loaded: the view keeps its id and texture,
  // but its calls get not-implemented.
  if (m_backend) {
    m_backend->handle(call, *result);
  } else {
    result->notImplemented();
  }
}

WebviewPlugin::WebviewPlugin(tulo::PluginRegistrar& registrar,
                             std::shared_ptr<WebviewScript> script)
    : m_registrar(registrar),
      m_script(std::move(script)),
      m_channel(registrar.messenger(), kChannel) {
  if (m_script) m_script->attach(this);
  m_channel.setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        handleCall(call, std::move(result));
      });
}

WebviewPlugin::~WebviewPlugin() {
  // The handler goes first so that no new call can make a view during the teardown. The views go
  // while the script is still attached.
  m_channel.setMethodCallHandler({});
  m_views.clear();
  if (m_script) m_script->detach(this);
  // The engine goes with its window, and the host may end the process right
  // after (it never destroys its application): a browser still being opened
  // for this plugin's first view must not go on while the process ends.
  waitForWebEngineLoader();
}

View* WebviewPlugin::view(std::int64_t textureId) const {
  const auto found = m_views.find(textureId);
  return found == m_views.end() ? nullptr : found->second.get();
}

std::vector<std::int64_t> WebviewPlugin::viewIds() const {
  std::vector<std::int64_t> ids;
  for (const auto& [id, view] : m_views) ids.push_back(id);
  return ids;
}

void WebviewPlugin::handleCall(const tulo::MethodCall& call,
                               std::unique_ptr<tulo::MethodResult> result) {
  // Recorded before it is answered or queued, so waiting and failing calls are listed too. Id 0
  // marks the plugin's own channel.
  if (m_script) m_script->record({0, call.method, call.arguments});
  // A call that touches no view does not wait for the calls before it (a
  // first view loading the browser): its answer does not depend on them.
  if (!m_pending.empty() && !touchesAView(call)) {
    answer(call, *result);
    return;
  }
  m_pending.push_back({call, std::move(result)});
  // With more than one call queued, the front one is in hand and its turn will go on to the rest.
  // This also keeps a call that arrives during an answer from starting a second run, as the front
  // is popped only after its answer.
  if (m_pending.size() == 1) runPending();
}

bool WebviewPlugin::touchesAView(const tulo::MethodCall& call) const {
  if (call.method == names::kInitialize) return true;
  if (call.method != names::kDispose) return false;
  // Looks at the views that exist now. Two disposes of view 7 sent while an "initialize" waits are
  // both queued; the first ends the view and the second gets unknown_view.
  const auto id = call.arguments.asInt();
  return id && m_views.contains(*id);
}

void WebviewPlugin::answer(const tulo::MethodCall& call, tulo::MethodResult& result) {
  if (call.method == names::kInitialize) {
    initialize(result);
  } else if (call.method == names::kDispose) {
    dispose(call.arguments, result);
  } else {
    result.notImplemented();
  }
}

void WebviewPlugin::runPending() {
  while (!m_pending.empty()) {
    PendingCall& next = m_pending.front();
    // Worked out before the answer because `next` dangles once the front is popped.
    const bool browserView = next.call.method == names::kInitialize && !m_script;
    if (browserView && !webEngineLoaded()) {
      // The call stays at the front while the browser loads, so later ones queue behind it. The
      // callback also comes when loading failed, and webEngineLoaded() is true then too, so the
      // load is not asked for again.
      loadWebEngine(&m_turns, [this] { runPending(); });
      return;
    }
    answer(next.call, *next.result);
    m_pending.pop_front();
    // A browser view takes a turn of its own.
    if (browserView && !m_pending.empty()) {
      // Queued "initialize", "initialize", "dispose" take three turns of the loop, one each. With
      // a script they would all be answered in one run.
      tulo::postTask(&m_turns, [this] { runPending(); });
      return;
    }
  }
}

void WebviewPlugin::initialize(tulo::MethodResult& result) {
  if (m_script) {
    // Checked before a texture is registered, so a scripted failure leaves nothing to undo. A
    // scripted answer is not looked up here, as the reply carries the real texture id.
    if (const auto* failure = m_script->failureFor(names::kInitialize)) {
      result.error(failure->code, failure->message);
      return;
    }
  }
  auto* textures = m_registrar.textureRegistrar();
  if (!textures) {
    result.error("no_textures", "the engine has no texture registrar");
    return;
  }
  auto texture = std::make_shared<tulo::PixelBufferTexture>();
  const std::int64_t id = textures->registerTexture(texture);
  auto view = std::make_unique<View>(m_registrar, id, std::move(texture));
  // The backend comes after the view is built because it may use its host at once: the scripted
  // one shows a frame in its constructor.
  view->setBackend(m_script ? makeScriptedBackend(*view, m_script) : makeWebEngineBackend(*view));
  m_views.emplace(id, std::move(view));
  result.success(tulo::EncodableMap{{names::kTextureId, id}});
}

void WebviewPlugin::dispose(const tulo::EncodableValue& arguments, tulo::MethodResult& result) {
  const auto id = arguments.asInt();
  const auto found = id ? m_views.find(*id) : m_views.end();
  if (found == m_views.end()) {
    result.error("unknown_view", "no web view has this texture id");
    return;
  }
  // Erasing runs the view's destructor, so its handlers and texture are gone before the caller
  // hears of success.
  m_views.erase(found);
  result.success();
}

}  // namespace webview

void registerWebviewPlugin(tulo::PluginRegistrar& registrar) {
  std::shared_ptr<webview::WebviewScript> script;
  // An unset variable and an empty one both give an empty path, which means browser views.
  const QByteArray path = qgetenv(webview::kScriptEnv);
  // A refused script has been said on standard error: the views run the browser.
  if (!path.isEmpty()) script = webview::WebviewScript::fromFile(path.toStdString());
  registrar.addPlugin(std::make_unique<webview::WebviewPlugin>(registrar, std::move(script)));
}

// A null script gives browser views here as well.
void registerScriptedWebviewPlugin(tulo::PluginRegistrar& registrar,
                                   std::shared_ptr<webview::WebviewScript> script) {
  registrar.addPlugin(std::make_unique<webview::WebviewPlugin>(registrar, std::move(script)));
}

}  // namespace engine_plugins

extern "C" void WebviewWindowsExPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::registerWebviewPlugin(*tulo::pluginRegistrarFromRef(registrar));
}
