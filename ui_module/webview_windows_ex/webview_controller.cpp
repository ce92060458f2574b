/*
 * Drives one native web view over a method channel and turns its events into typed streams.
 * initialize asks the plugin for a texture id, opens the view's two channels under it and then
 * sets isInitialized; before that, and after dispose, commands finish without sending. A shared
 * gate, opened however initialize ends, lets dispose, ready and a second initialize wait for it.
 * Events pass through onEvent, which picks a handler by type. The coroutines hold a shared pointer
 * to the controller, so a shared_ptr must own it, as create arranges.
 */
#include "webview_windows_ex/webview_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <stdexcept>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "webview_windows_ex/webview_constants.h"

namespace webview_windows_ex {

namespace c = constants;

namespace internal {

void Gate::open() {
  // The first call emptied the list of waiters, so a second one has nothing to resume and returns
  // here.
  if (m_open) return;
  m_open = true;
  // The waiting coroutines resume on the event loop, not inside the caller.
  for (auto handle : std::exchange(m_waiting, {})) {
    tulo::postTask(m_context.get(), [handle] { handle.resume(); });
  }
}

}  // namespace internal

namespace {

// Opens the gate when the scope ends, however it ends.
struct OpenOnExit {
  std::shared_ptr<internal::Gate> gate;
  ~OpenOnExit() { gate->open(); }
};

// The text of an event value, or an error reported to the module.
const std::string* textOf(const tulo::EncodableValue& value, const char* type) {
  const auto* text = value.asString();
  if (!text) {
    tulo::ErrorZone::current().report(
        std::make_exception_ptr(std::invalid_argument(std::string(type) + " carries no text")));
  }
  return text;
}

// For 19 from onLoadError the text is "onLoadError: no value for 19"; a value that is not an
// integer is named as such. The error is reported and not thrown, so event handling goes on.
void reportOutOfRange(const char* type, const tulo::EncodableValue& value) {
  const auto number = value.asInt();
  tulo::ErrorZone::current().report(std::make_exception_ptr(std::out_of_range(
      std::string(type) + ": no value for " +
      (number ? std::to_string(*number) : std::string("a value that is no integer")))));
}

}  // namespace

UnknownMethodException::UnknownMethodException(const std::string& method,
                                               const std::string& channel)
    : tulo::ui::MissingPluginException(method, channel), m_text(c::kUnknownMethod + method) {}

WebviewController::WebviewController(Tag) {}

std::shared_ptr<WebviewController> WebviewController::create() {
  // Shared ownership from the start, because shared_from_this throws std::bad_weak_ptr on an
  // object no shared_ptr owns.
  return std::make_shared<WebviewController>(Tag{});
}

WebviewController::~WebviewController() = default;

WebviewController::ListenerId WebviewController::addListener(std::function<void()> listener) {
  const ListenerId id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void WebviewController::removeListener(ListenerId id) {
  m_listeners.erase(id);
}

void WebviewController::setValue(WebviewValue value) {
  if (value == m_value) return;
  m_value = value;
  const auto listeners = m_listeners;  // a listener may remove itself
  for (const auto& [id, listener] : listeners) {
    // The loop walks the copy but asks the live map, so a listener removed by an earlier one in
    // this round is skipped, and one added now waits for the next change.
    if (m_listeners.contains(id)) listener();
  }
}

Qt::CursorShape WebviewController::cursorFor(const std::string& name) {
  for (const auto& [known, shape] : c::kCursors) {
    if (known == name) return shape;
  }
  // Reached for a name not in the table, "pointerHand" for instance; the match is exact and
  // case-sensitive.
  return Qt::ArrowCursor;
}

// Creates the native view, once per controller: m_creating is not reset here, so after a failure a
// further call returns without an error and without trying again. isInitialized tells whether a
// view exists.
QCoro::Task<> WebviewController::initialize() {
  auto self = shared_from_this();
  if (m_disposed) co_return;
  if (m_creating) {
    co_await *m_creating;  // one native view per controller
    co_return;
  }
  m_creating = std::make_shared<internal::Gate>();
  // Opens the gate on return and on exceptions alike; otherwise a failed initialize would leave
  // dispose and ready waiting for good. The gate is set before the first co_await, so a call made
  // meanwhile finds it.
  OpenOnExit opener{m_creating};

  const tulo::EncodableValue answer =
      co_await tulo::ui::MethodChannel(c::kPluginChannel).invokeMethod(c::kInitialize);
  const auto* id = answer.find(c::kTextureId);
  const auto number = id ? id->asInt() : std::nullopt;
  // Thrown before m_textureId is set, so a later dispose makes no native call.
  if (!number) throw std::runtime_error("initialize answered without an integer textureId");
  m_textureId = *number;

  // With texture id 5 the channels are "webview.ex.win/5" and "webview.ex.win/5/events".
  const std::string name = c::kViewChannelPrefix + std::to_string(m_textureId);
  m_methodChannel.emplace(name);
  m_eventChannel.emplace(name + c::kEventsSuffix);
  // The controller owns the subscription, so a shared pointer in the callback could keep the
  // controller alive through its own member.
  std::weak_ptr<WebviewController> weak = self;
  m_subscription =
      m_eventChannel->receiveBroadcastStream([weak](const tulo::EncodableValue& event) {
        if (auto controller = weak.lock()) controller->onEvent(event);
      });
  m_methodChannel->setMethodCallHandler(&WebviewController::onNativeCall);
  // Set last, so a listener that reacts with a command finds the channels in place. Listeners run
  // before the gate opens.
  setValue({.isInitialized = true});
}

QCoro::Task<> WebviewController::dispose() {
  auto self = shared_from_this();
  // Waits for an initialize under way, because the texture id is known only after its answer. The
  // local copy keeps the gate alive during the wait.
  if (auto creating = m_creating) co_await *creating;
  // Tested after the wait: two disposals may wait at the same gate, and the second must find the
  // flag set by the first.
  if (m_disposed) co_return;
  // Set before the native call, so commands issued while it is pending send nothing.
  m_disposed = true;
  m_subscription.cancel();
  std::exception_ptr failure;
  if (m_textureId != 0) {
    if (m_methodChannel) m_methodChannel->setMethodCallHandler({});
    try {
      co_await tulo::ui::MethodChannel(c::kPluginChannel).invokeMethod(c::kDispose, m_textureId);
    } catch (...) {
      // Held back until the listeners are cleared, then thrown again, so the caller learns of the
      // failure after the clean-up is finished.
      failure = std::current_exception();
    }
  }
  m_listeners.clear();
  if (failure) std::rethrow_exception(failure);
}

// Returns at once when initialize was never called, and normally when it failed, so callers have
// to check isInitialized afterwards.
QCoro::Task<> WebviewController::ready() {
  auto self = shared_from_this();
  if (auto creating = m_creating) co_await *creating;
}

// The common path of the commands below. Name and arguments are taken by value, since they must
// live in the coroutine while the call is pending; an exception from the call passes to the
// caller.
QCoro::Task<> WebviewController::command(std::string method, tulo::EncodableValue arguments) {
  auto self = shared_from_this();
  if (m_disposed || !m_methodChannel) co_return;
  const tulo::ui::MethodChannel channel = *m_methodChannel;
  co_await channel.invokeMethod(method, arguments);
}

QCoro::Task<> WebviewController::loadUrl(std::string url) {
  return command(c::kLoadUrl, std::move(url));
}
QCoro::Task<> WebviewController::reload() {
  return command(c::kReload);
}
QCoro::Task<> WebviewController::stop() {
  return command(c::kStop);
}
QCoro::Task<> WebviewController::postWebMessage(std::string message) {
  return command(c::kPostWebMessage, std::move(message));
}
QCoro::Task<> WebviewController::setIsZoomControlEnabled(bool enabled) {
  return command(c::kSetIsZoomControlEnabled, tulo::EncodableMap{{c::kIsEnabled, enabled}});
}
QCoro::Task<> WebviewController::setPopupWindowPolicy(int policy) {
  return command(c::kSetPopupWindowPolicy, static_cast<std::int32_t>(policy));
}
QCoro::Task<> WebviewController::setBackgroundColor(int color) {
  return command(c::kSetBackgroundColor, static_cast<std::int32_t>(color));
}
QCoro::Task<> WebviewController::manuallySetFocus() {
  return command(c::kManuallySetFocus);
}

QCoro::Task<> WebviewController::_setSize(QSizeF size, double devicePixelRatio) {
  return command(c::kSetSize, tulo::EncodableList{size.width(), size.height(), devicePixelRatio});
}
QCoro::Task<> WebviewController::_setOffset(QPointF globalPosition, double devicePixelRatio) {
  return command(c::kSetOffset,
                 tulo::EncodableList{globalPosition.x(), globalPosition.y(), devicePixelRatio});
}
QCoro::Task<> WebviewController::_setScrollDelta(double dx, double dy) {
  return command(c::kSetScrollDelta, tulo::EncodableList{dx, dy});
}
// The enumeration's number goes out, 2 for the secondary button, so renumbering PointerButton
// would change what the native side reads.
QCoro::Task<> WebviewController::_setPointerButtonState(PointerButton button, bool isDown) {
  return command(
      c::kSetPointerButton,
      tulo::EncodableMap{{c::kButton, static_cast<std::int32_t>(button)}, {c::kIsDown, isDown}});
}
QCoro::Task<> WebviewController::_setCursorPos(QPointF position) {
  return command(c::kSetCursorPos, tulo::EncodableList{position.x(), position.y()});
}
QCoro::Task<> WebviewController::_setPointerUpdate(std::int64_t pointer,
                                                   WebviewPointerEventKind kind, QPointF position,
                                                   double size, double pressure) {
  return command(
      c::kSetPointerUpdate,
      tulo::EncodableList{static_cast<std::int32_t>(pointer), static_cast<std::int32_t>(kind),
                          position.x(), position.y(), size, pressure});
}

void WebviewController::onEvent(const tulo::EncodableValue& event) {
  static const std::map<std::string, EventHandler> handlers{
      {c::kBrowserProcessExitedFailed, &WebviewController::onBrowserProcessFailed},
      {c::kUrlChanged, &WebviewController::onUrlChanged},
      {c::kOnLoadError, &WebviewController::onLoadErrorEvent},
      {c::kLoadingStateChanged, &WebviewController::onLoadingStateChanged},
      {c::kHistoryChanged, &WebviewController::onHistoryChanged},
      {c::kSecurityStateChanged, &WebviewController::onSecurityStateChanged},
      {c::kTitleChanged, &WebviewController::onTitleChanged},
      {c::kCursorChanged, &WebviewController::onCursorChanged},
      {c::kWebMessageReceived, &WebviewController::onWebMessage},
      {c::kContainsFullScreenElementChanged, &WebviewController::onFullScreenChanged},
  };
  const auto* type = event.find(c::kType);
  const auto* name = type ? type->asString() : nullptr;
  if (!name) return;
  const auto handler = handlers.find(*name);
  if (handler == handlers.end()) return;  // other events are not the module's
  static const tulo::EncodableValue none;
  // An event without a value is handled as null: text handlers then report an error, flags read as
  // false, and the crash handler ignores it.
  const auto* value = event.find(c::kValue);
  (this->*handler->second)(value ? *value : none);
}

void WebviewController::onBrowserProcessFailed(const tulo::EncodableValue&) {
  m_crashed.add({});
}

void WebviewController::onUrlChanged(const tulo::EncodableValue& value) {
  if (const auto* text = textOf(value, c::kUrlChanged)) m_url.add(*text);
}

void WebviewController::onLoadErrorEvent(const tulo::EncodableValue& value) {
  const auto number = value.asInt();
  const auto status = number ? webErrorStatusOf(*number) : std::nullopt;
  if (!status) return reportOutOfRange(c::kOnLoadError, value);
  m_loadError.add(*status);
}

void WebviewController::onLoadingStateChanged(const tulo::EncodableValue& value) {
  const auto number = value.asInt();
  const auto state = number ? loadingStateOf(*number) : std::nullopt;
  if (!state) return reportOutOfRange(c::kLoadingStateChanged, value);
  m_loadingState.add(*state);
}

void WebviewController::onHistoryChanged(const tulo::EncodableValue& value) {
  const auto flag = [&value](const char* key) {
    const auto* entry = value.find(key);
    return entry && entry->asBool().value_or(false);
  };
  m_history.add({.canGoBack = flag(c::kCanGoBack), .canGoForward = flag(c::kCanGoForward)});
}

void WebviewController::onSecurityStateChanged(const tulo::EncodableValue& value) {
  if (const auto* text = textOf(value, c::kSecurityStateChanged)) m_securityState.add(*text);
}

void WebviewController::onTitleChanged(const tulo::EncodableValue& value) {
  if (const auto* text = textOf(value, c::kTitleChanged)) m_title.add(*text);
}

void WebviewController::onCursorChanged(const tulo::EncodableValue& value) {
  if (const auto* text = textOf(value, c::kCursorChanged)) m_cursor.add(cursorFor(*text));
}

void WebviewController::onWebMessage(const tulo::EncodableValue& value) {
  const auto* text = textOf(value, c::kWebMessageReceived);
  if (!text) return;
  // The text is one JSON value of any kind: read it as the only item of a list.
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray("[") + QByteArray::fromStdString(*text) + "]", &error);
  // The size test catches text that is valid only inside a list: 1,2 becomes [1,2] with two items,
  // and an empty text becomes [] with none. Both are reported and reach no stream.
  if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
    tulo::ErrorZone::current().report(
        std::make_exception_ptr(std::invalid_argument("webMessageReceived carries no JSON text")));
    return;
  }
  m_webMessage.add(document.array().first());
}

void WebviewController::onFullScreenChanged(const tulo::EncodableValue& value) {
  m_fullScreen.add(value.asBool().value_or(false));
}

// Answers calls from the native side without needing a controller. Being a coroutine, it delivers
// the exception through its task, and the native caller of an unknown method gets the
// not-implemented answer.
QCoro::Task<tulo::EncodableValue> WebviewController::onNativeCall(tulo::MethodCall call) {
  // The module takes no decision on permissions: null leaves it to the view.
  if (call.method == c::kPermissionRequested) co_return tulo::EncodableValue();
  throw UnknownMethodException(call.method, c::kViewChannelPrefix);
}

}  // namespace webview_windows_ex
