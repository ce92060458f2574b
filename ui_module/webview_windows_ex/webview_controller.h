#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonValue>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tulo/encodable_value.h"
#include "tulo/ui/event_channel.h"
#include "tulo/ui/method_channel.h"
#include "webview_windows_ex/broadcast_stream.h"
#include "webview_windows_ex/webview_types.h"

namespace webview_windows_ex {

// The controller's value.
struct WebviewValue {
  bool isInitialized = false;
  bool operator==(const WebviewValue&) const = default;
};

namespace internal {
// Opens once; coroutines that await it before then resume when it opens.
// Engine thread.
class Gate {
 public:
  bool isOpen() const { return m_open; }
  void open();
  auto operator co_await() {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const { return gate.m_open; }
      void await_suspend(std::coroutine_handle<> handle) { gate.m_waiting.push_back(handle); }
      void await_resume() const {}
    };
    return Awaiter{*this};
  }

 private:
  bool m_open = false;
  std::vector<std::coroutine_handle<>> m_waiting;
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};
}  // namespace internal

// Drives one native embedded web view: creates it, sends its commands and
// turns its event channel into streams; a value notifier of WebviewValue.
// Engine thread; held by shared_ptr (its tasks keep it alive).
class WebviewController : public std::enable_shared_from_this<WebviewController> {
  struct Tag {};

 public:
  using ListenerId = std::uint64_t;

  explicit WebviewController(Tag);
  static std::shared_ptr<WebviewController> create();
  ~WebviewController();

  const WebviewValue& value() const { return m_value; }
  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);

  // 0 until the native view exists.
  std::int64_t textureId() const { return m_textureId; }
  bool isDisposed() const { return m_disposed; }

  // Creates the native view, opens its channels and listens to its events;
  // the value then reports it initialised. Does nothing once disposed.
  QCoro::Task<> initialize();
  // Waits for a running initialize, then releases the native view and the
  // subscription; the listeners go last.
  QCoro::Task<> dispose();
  // Completes when initialize has ended (whether it succeeded or not); at
  // once when initialize was never started.
  QCoro::Task<> ready();

  // Commands; each does nothing before initialisation and after disposal.
  QCoro::Task<> loadUrl(std::string url);
  QCoro::Task<> reload();
  QCoro::Task<> stop();
  QCoro::Task<> postWebMessage(std::string message);
  QCoro::Task<> setIsZoomControlEnabled(bool enabled);
  QCoro::Task<> setPopupWindowPolicy(int policy);
  QCoro::Task<> setBackgroundColor(int color);
  QCoro::Task<> manuallySetFocus();

  // Streams of the view's events.
  BroadcastStream<std::monostate>& crashed() { return m_crashed; }
  BroadcastStream<std::string>& url() { return m_url; }
  BroadcastStream<LoadingState>& loadingState() { return m_loadingState; }
  BroadcastStream<WebErrorStatus>& onLoadError() { return m_loadError; }
  BroadcastStream<HistoryChanged>& historyChanged() { return m_history; }
  BroadcastStream<std::string>& securityStateChanged() { return m_securityState; }
  BroadcastStream<std::string>& title() { return m_title; }
  BroadcastStream<Qt::CursorShape>& cursor() { return m_cursor; }
  BroadcastStream<QJsonValue>& webMessage() { return m_webMessage; }
  BroadcastStream<bool>& containsFullScreenElementChanged() { return m_fullScreen; }

  // Used by the view.
  QCoro::Task<> _setSize(QSizeF size, double devicePixelRatio);
  QCoro::Task<> _setOffset(QPointF globalPosition, double devicePixelRatio);
  QCoro::Task<> _setScrollDelta(double dx, double dy);
  QCoro::Task<> _setPointerButtonState(PointerButton button, bool isDown);
  QCoro::Task<> _setCursorPos(QPointF position);
  QCoro::Task<> _setPointerUpdate(std::int64_t pointer, WebviewPointerEventKind kind,
                                  QPointF position, double size, double pressure);

  // The toolkit's cursor for a cursor name of the native view.
  static Qt::CursorShape cursorFor(const std::string& name);

 private:
  using EventHandler = void (WebviewController::*)(const tulo::EncodableValue& value);

  QCoro::Task<> command(std::string method, tulo::EncodableValue arguments = {});
  void setValue(WebviewValue value);
  void onEvent(const tulo::EncodableValue& event);
  void onLoadingStateChanged(const tulo::EncodableValue& value);
  void onLoadErrorEvent(const tulo::EncodableValue& value);
  void onHistoryChanged(const tulo::EncodableValue& value);
  void onUrlChanged(const tulo::EncodableValue& value);
  void onSecurityStateChanged(const tulo::EncodableValue& value);
  void onTitleChanged(const tulo::EncodableValue& value);
  void onCursorChanged(const tulo::EncodableValue& value);
  void onWebMessage(const tulo::EncodableValue& value);
  void onFullScreenChanged(const tulo::EncodableValue& value);
  void onBrowserProcessFailed(const tulo::EncodableValue& value);
  static QCoro::Task<tulo::EncodableValue> onNativeCall(tulo::MethodCall call);

  WebviewValue m_value;
  std::map<ListenerId, std::function<void()>> m_listeners;
  ListenerId m_nextListener = 1;
  std::int64_t m_textureId = 0;
  bool m_disposed = false;
  // Opened whenever initialize ends; null until initialize starts.
  std::shared_ptr<internal::Gate> m_creating;
  std::optional<tulo::ui::MethodChannel> m_methodChannel;
  std::optional<tulo::ui::EventChannel> m_eventChannel;
  tulo::ui::StreamSubscription m_subscription;

  BroadcastStream<std::monostate> m_crashed{true};
  BroadcastStream<std::string> m_url;
  BroadcastStream<LoadingState> m_loadingState;
  BroadcastStream<WebErrorStatus> m_loadError;
  BroadcastStream<HistoryChanged> m_history;
  BroadcastStream<std::string> m_securityState;
  BroadcastStream<std::string> m_title;
  BroadcastStream<Qt::CursorShape> m_cursor;
  BroadcastStream<QJsonValue> m_webMessage;
  BroadcastStream<bool> m_fullScreen;
};

// The failure of a call from the native side that the module does not
// handle: the native side gets the not-implemented answer.
class UnknownMethodException : public tulo::ui::MissingPluginException {
 public:
  UnknownMethodException(const std::string& method, const std::string& channel);
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

}  // namespace webview_windows_ex
