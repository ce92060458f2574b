// The browser backend: one off-screen Qt WebEngine view per native view,
// grabbed into the view's texture, driven by synthesised input.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWheelEvent>
#include <array>
#include <utility>

#include "tulo/method_result.h"
#include "web_bridge_object.h"
#include "webview_names.h"
#include "webview_plugin_impl.h"

namespace engine_plugins::webview {
namespace {

constexpr int kFrameIntervalMs = 33;  // about 30 frames a second
constexpr QSize kInitialSize(300, 150);

// Engine settings that must be in place before the first view: no GPU and the
// software scene graph (these machines render off screen), unless the
// environment already chose. The sandbox stays as the environment says;
// without it, no zygote either: the zygote only forks sandboxed render
// processes, and the browser's start would wait on the engine thread for it
// to come up (the player's picture stands still meanwhile).
void prepareEngineEnvironment() {
  static const bool prepared = [] {
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
      const bool sandboxOff = qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1";
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
              sandboxOff ? "--disable-gpu --no-zygote" : "--disable-gpu");
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    return true;
  }();
  (void)prepared;
}

// Defines window.hostBridge in the main frame: postMessage(v) sends the JSON
// text of v to the host; the host's texts arrive as "message" events with the
// text as data, dispatched on window.hostBridge only (no other frame can pose
// as the host). Messages posted before the channel is up wait, in order.
QString bridgeShim() {
  QFile channelScript(":/qtwebchannel/qwebchannel.js");
  QString source;
  if (channelScript.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channelScript.readAll());
  source += QStringLiteral(R"JS(
(function () {
  if (window.hostBridge || typeof qt === "undefined" || !qt.webChannelTransport) return;
  var bridge = new EventTarget();
  var host = null;
  var waiting = [];
  bridge.postMessage = function (value) {
    var text = JSON.stringify(value);
    if (host) host.postMessage(text); else waiting.push(text);
  };
  Object.defineProperty(window, "hostBridge", {value: bridge, writable: false});
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.hostBridge;
    host.messageToPage.connect(function (text) {
      bridge.dispatchEvent(new MessageEvent("message", {data: text}));
    });
    waiting.splice(0).forEach(function (text) { host.postMessage(text); });
  });
})();
)JS");
  return source;
}

// The web view's error number for a failed load.
int loadErrorNumber(const QWebEngineLoadingInfo& info) {
  const int code = info.errorCode();
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::CertificateErrorDomain:
      return names::kErrorCertificateIsInvalid;
    case QWebEngineLoadingInfo::DnsErrorDomain:
      return names::kErrorHostNameNotResolved;
    default:
      break;
  }
  // Chromium's network error codes.
  switch (code) {
    case -105:  // name not resolved
    case -137:  // name resolution failed
      return names::kErrorHostNameNotResolved;
    case -102:  // connection refused
      return names::kErrorCannotConnect;
    case -7:    // timed out
    case -118:  // connection timed out
      return names::kErrorTimeout;
    case -3:  // aborted
      return names::kErrorOperationCanceled;
    case -106:  // internet disconnected
      return names::kErrorDisconnected;
    default:
      return code <= -200 && code > -300 ? names::kErrorCertificateIsInvalid : names::kErrorUnknown;
  }
}

// The cursor names of the channel for the rendering child's cursor shapes.
const char* cursorName(Qt::CursorShape shape) {
  static const std::array<std::pair<Qt::CursorShape, const char*>, 21> table{{
      {Qt::BlankCursor, "none"},
      {Qt::ArrowCursor, "basic"},
      {Qt::PointingHandCursor, "click"},
      {Qt::ForbiddenCursor, "forbidden"},
      {Qt::WaitCursor, "wait"},
      {Qt::BusyCursor, "progress"},
      {Qt::WhatsThisCursor, "help"},
      {Qt::IBeamCursor, "text"},
      {Qt::CrossCursor, "precise"},
      {Qt::SizeAllCursor, "move"},
      {Qt::OpenHandCursor, "grab"},
      {Qt::ClosedHandCursor, "grabbing"},
      {Qt::DragLinkCursor, "alias"},
      {Qt::DragCopyCursor, "copy"},
      {Qt::SizeHorCursor, "resizeLeftRight"},
      {Qt::SizeVerCursor, "resizeUpDown"},
      {Qt::SizeFDiagCursor, "resizeUpLeftDownRight"},
      {Qt::SizeBDiagCursor, "resizeUpRightDownLeft"},
      {Qt::SplitHCursor, "resizeColumn"},
      {Qt::SplitVCursor, "resizeRow"},
      {Qt::UpArrowCursor, "resizeUp"},
  }};
  for (const auto& [known, name] : table) {
    if (known == shape) return name;
  }
  return "basic";
}

const char* featureName(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::Geolocation:
      return "geolocation";
    case QWebEnginePage::MediaAudioCapture:
      return "microphone";
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
      return "camera";
    case QWebEnginePage::Notifications:
      return "notifications";
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      return "screenCapture";
    default:
      return "other";
  }
}

// A page whose popup policy may deny new windows.
class Page : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  void setPopupPolicy(int policy) { m_popupPolicy = policy; }

 protected:
  QWebEnginePage* createWindow(WebWindowType type) override {
    if (m_popupPolicy == names::kPopupDeny) return nullptr;
    return QWebEnginePage::createWindow(type);
  }

 private:
  int m_popupPolicy = 0;
};

std::optional<double> realAt(const tulo::EncodableValue& arguments, std::size_t index) {
  const auto* list = arguments.asList();
  if (!list || index >= list->size()) return std::nullopt;
  return (*list)[index].asDouble();
}

class WebEngineBackend : public QObject, public ViewBackend {
 public:
  explicit WebEngineBackend(ViewHost& host) : m_host(host) {
    prepareEngineEnvironment();
    m_profile = new QWebEngineProfile(this);  // off the record: no storage name
    m_view = std::make_unique<QWebEngineView>();
    m_page = new Page(m_profile, m_view.get());
    m_view->setPage(m_page);

    QWebEngineScript shim;
    shim.setName(QStringLiteral("hostBridge"));
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    shim.setSourceCode(bridgeShim());
    m_page->scripts().insert(shim);
    m_bridge = new WebBridgeObject(
        [this](const QString& text) {
          m_host.sendEvent(names::kWebMessageReceived, text.toStdString());
        },
        this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("hostBridge"), m_bridge);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);

    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebEngineBackend::onLoadingChanged);
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      m_host.sendEvent(names::kUrlChanged, url.toString().toStdString());
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
      m_host.sendEvent(names::kTitleChanged, title.toStdString());
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
              if (status != QWebEnginePage::NormalTerminationStatus) {
                m_host.sendEvent(names::kBrowserProcessExitedFailed);
              }
            });
    connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
            &WebEngineBackend::onPermissionRequested);

    // It renders only while shown; the attribute keeps it off the screen.
    m_view->setAttribute(Qt::WA_DontShowOnScreen);
    // A window of its own that nobody sees: closing it (when the view is
    // disposed) must not count as the last window closing, which would end
    // the application and close the player window with it.
    m_view->setAttribute(Qt::WA_QuitOnClose, false);
    m_view->resize(kInitialSize);
    m_view->show();
    qApp->installEventFilter(this);
    m_frames.setInterval(kFrameIntervalMs);
    connect(&m_frames, &QTimer::timeout, this, &WebEngineBackend::grabFrame);
    m_frames.start();
  }

  ~WebEngineBackend() override {
    qApp->removeEventFilter(this);
    m_frames.stop();
    m_view.reset();  // the page goes with it, before its profile
  }

  void handle(const tulo::MethodCall& call, tulo::MethodResult& result) override {
    using Handler = void (WebEngineBackend::*)(const tulo::EncodableValue&);
    static const std::map<std::string, Handler> table{
        {names::kLoadUrl, &WebEngineBackend::loadUrl},
        {names::kReload, &WebEngineBackend::reload},
        {names::kStop, &WebEngineBackend::stop},
        {names::kPostWebMessage, &WebEngineBackend::postWebMessage},
        {names::kSetIsZoomControlEnabled, &WebEngineBackend::setZoomControl},
        {names::kSetPopupWindowPolicy, &WebEngineBackend::setPopupPolicy},
        {names::kSetBackgroundColor, &WebEngineBackend::setBackgroundColor},
        {names::kSetSize, &WebEngineBackend::setSize},
        {names::kSetOffset, &WebEngineBackend::setOffset},
        {names::kSetScrollDelta, &WebEngineBackend::setScrollDelta},
        {names::kSetPointerButton, &WebEngineBackend::setPointerButton},
        {names::kSetCursorPos, &WebEngineBackend::setCursorPos},
        {names::kSetPointerUpdate, &WebEngineBackend::setPointerUpdate},
        {names::kManuallySetFocus, &WebEngineBackend::manuallySetFocus},
    };
    const auto found = table.find(call.method);
    if (found == table.end()) {
      result.notImplemented();
      return;
    }
    (this->*found->second)(call.arguments);
    result.success();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* proxy = m_view->focusProxy();
    if (watched == proxy && event->type() == QEvent::CursorChange) {
      const char* name = cursorName(proxy->cursor().shape());
      if (m_cursor != name) {
        m_cursor = name;
        m_host.sendEvent(names::kCursorChanged, std::string(name));
      }
      return false;
    }
    if (proxy && watched != proxy && isInPlayerWindow(watched)) return routeToPage(event, proxy);
    return false;
  }

 private:
  void onLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus:
        m_host.sendEvent(names::kLoadingStateChanged, names::kLoading);
        return;
      case QWebEngineLoadingInfo::LoadFailedStatus:
        m_host.sendEvent(names::kOnLoadError, loadErrorNumber(info));
        break;
      default:
        break;
    }
    // A page may set its own zoom; with zoom control off it stays at 1.
    if (!m_zoomEnabled) m_page->setZoomFactor(1.0);
    m_host.sendEvent(names::kLoadingStateChanged, names::kNavigationCompleted);
    m_host.sendEvent("historyChanged",
                     tulo::EncodableMap{{"canGoBack", m_page->history()->canGoBack()},
                                        {"canGoForward", m_page->history()->canGoForward()}});
  }

  // Asks the UI module; anything but the answer true denies.
  void onPermissionRequested(const QUrl& origin, QWebEnginePage::Feature feature) {
    QPointer<QWebEnginePage> page = m_page;
    m_host.callUiModule(
        names::kPermissionRequested,
        tulo::EncodableMap{{names::kUrl, origin.toString().toStdString()},
                           {names::kPermissionKind, std::string(featureName(feature))}},
        [page, origin, feature](const tulo::MethodResponse& response) {
          if (!page) return;
          const auto* value = std::get_if<0>(&response);
          const bool granted = value && value->asBool() == true;
          page->setFeaturePermission(origin, feature,
                                     granted ? QWebEnginePage::PermissionGrantedByUser
                                             : QWebEnginePage::PermissionDeniedByUser);
        });
  }

  void grabFrame() {
    if (m_view->size().isEmpty()) return;
    QImage frame = m_view->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
    if (frame == m_lastFrame) return;
    m_lastFrame = frame;
    m_host.showFrame(frame);
  }

  void loadUrl(const tulo::EncodableValue& arguments) {
    if (const auto* url = arguments.asString()) m_page->load(QUrl(QString::fromStdString(*url)));
  }
  void reload(const tulo::EncodableValue&) { m_page->triggerAction(QWebEnginePage::Reload); }
  void stop(const tulo::EncodableValue&) { m_page->triggerAction(QWebEnginePage::Stop); }
  void postWebMessage(const tulo::EncodableValue& arguments) {
    if (const auto* text = arguments.asString()) {
      emit m_bridge->messageToPage(QString::fromStdString(*text));
    }
  }
  void setZoomControl(const tulo::EncodableValue& arguments) {
    const auto* enabled = arguments.find(names::kIsEnabled);
    m_zoomEnabled = !enabled || enabled->asBool().value_or(true);
    if (!m_zoomEnabled) m_page->setZoomFactor(1.0);
  }
  void setPopupPolicy(const tulo::EncodableValue& arguments) {
    m_page->setPopupPolicy(static_cast<int>(arguments.asInt().value_or(0)));
  }
  void setBackgroundColor(const tulo::EncodableValue& arguments) {
    const auto argb = static_cast<QRgb>(arguments.asInt().value_or(0xffffffff));
    m_page->setBackgroundColor(argb == names::kTransparent ? QColor(Qt::transparent)
                                                           : QColor::fromRgba(argb));
  }
  void setSize(const tulo::EncodableValue& arguments) {
    const auto width = realAt(arguments, 0), height = realAt(arguments, 1);
    if (!width || !height || *width < 1 || *height < 1) return;
    m_surface.setSize(QSizeF(*width, *height));
    m_view->resize(qRound(*width), qRound(*height));
  }
  void setOffset(const tulo::EncodableValue& arguments) {
    const auto x = realAt(arguments, 0), y = realAt(arguments, 1);
    if (x && y) m_surface.moveTopLeft(QPointF(*x, *y));
  }
  void setScrollDelta(const tulo::EncodableValue& arguments) {
    QWidget* proxy = m_view->focusProxy();
    const auto dx = realAt(arguments, 0), dy = realAt(arguments, 1);
    if (!proxy || !dx || !dy) return;
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    // A zoom gesture (control + wheel) is swallowed while zoom is off.
    if (!m_zoomEnabled && modifiers.testFlag(Qt::ControlModifier)) return;
    const QPoint delta(qRound(*dx), qRound(*dy));
    QWheelEvent wheel(m_pointer, proxy->mapToGlobal(m_pointer), delta, delta, m_buttons, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(proxy, &wheel);
  }
  void setPointerButton(const tulo::EncodableValue& arguments) {
    const auto* number = arguments.find(names::kButton);
    const auto* down = arguments.find(names::kIsDown);
    if (!number || !down) return;
    const Qt::MouseButton button = number->asInt() == names::kButtonSecondary  ? Qt::RightButton
                                   : number->asInt() == names::kButtonTertiary ? Qt::MiddleButton
                                                                               : Qt::LeftButton;
    sendButton(button, down->asBool().value_or(false));
  }
  void setCursorPos(const tulo::EncodableValue& arguments) {
    const auto x = realAt(arguments, 0), y = realAt(arguments, 1);
    if (!x || !y) return;
    m_pointer = QPointF(*x, *y);
    sendMouse(QEvent::MouseMove, Qt::NoButton);
  }
  // Touch points are played as the primary button: down, move, up.
  void setPointerUpdate(const tulo::EncodableValue& arguments) {
    const auto kind = realAt(arguments, 1), x = realAt(arguments, 2), y = realAt(arguments, 3);
    if (!kind || !x || !y) return;
    m_pointer = QPointF(*x, *y);
    const int number = static_cast<int>(*kind);
    if (number == names::kPointerDown) {
      sendButton(Qt::LeftButton, true);
    } else if (number == names::kPointerUp) {
      sendButton(Qt::LeftButton, false);
    } else if (number == names::kPointerUpdate) {
      sendMouse(QEvent::MouseMove, Qt::NoButton);
    }
  }
  void manuallySetFocus(const tulo::EncodableValue&) {
    m_keyFocus = true;
    m_view->setFocus();
  }

  void sendButton(Qt::MouseButton button, bool down) {
    if (down) {
      m_buttons |= button;
      sendMouse(QEvent::MouseButtonPress, button);
    } else {
      m_buttons &= ~button;
      sendMouse(QEvent::MouseButtonRelease, button);
    }
  }
  void sendMouse(QEvent::Type type, Qt::MouseButton button) {
    QWidget* proxy = m_view->focusProxy();
    if (!proxy) return;
    QMouseEvent event(type, m_pointer, proxy->mapToGlobal(m_pointer), button, m_buttons,
                      QApplication::keyboardModifiers());
    QCoreApplication::sendEvent(proxy, &event);
  }

  bool isInPlayerWindow(QObject* watched) const {
    QWidget* player = m_host.playerView();
    auto* widget = qobject_cast<QWidget*>(watched);
    return player && widget && widget->window() == player->window();
  }

  // Keys and input of the player window go to the page while it has the
  // focus; a press outside the view's rectangle takes the focus back.
  bool routeToPage(QEvent* event, QWidget* proxy) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (!m_surface.contains(press->globalPosition())) m_keyFocus = false;
        return false;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod:
        if (!m_keyFocus) return false;
        QCoreApplication::sendEvent(proxy, event);
        return true;
      default:
        return false;
    }
  }

  ViewHost& m_host;
  QWebEngineProfile* m_profile = nullptr;
  std::unique_ptr<QWebEngineView> m_view;
  Page* m_page = nullptr;
  WebBridgeObject* m_bridge = nullptr;
  QWebChannel* m_channel = nullptr;
  QTimer m_frames;
  QImage m_lastFrame;
  bool m_zoomEnabled = true;
  QPointF m_pointer;
  Qt::MouseButtons m_buttons;
  QRectF m_surface;  // global, logical pixels
  bool m_keyFocus = false;
  std::string m_cursor = "basic";
};

}  // namespace
}  // namespace engine_plugins::webview

// The module's one entry point (see web_engine_loader.cpp): a new browser
// backend of one view, owned by the caller.
extern "C" __attribute__((visibility("default"))) engine_plugins::webview::ViewBackend*
WebviewWindowsExMakeWebEngineBackend(engine_plugins::webview::ViewHost* host) {
  return new engine_plugins::webview::WebEngineBackend(*host);
}
