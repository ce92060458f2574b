#include "win32_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <limits>

#include "host_constants.h"
#include "tulo/tulo_embedder.h"

namespace win_tulo_module {
namespace {

int g_liveWindows = 0;
bool g_classRegistered = false;
QIcon g_classIcon;

Win32Window::QuitHandler& quitHandler() {
  static Win32Window::QuitHandler handler;
  return handler;
}

// The quit is queued on the loop of the calling thread, as a posted quit
// message would be.
void postQuit(int exitCode) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [exitCode] {
        if (quitHandler()) {
          quitHandler()(exitCode);
        } else {
          QCoreApplication::exit(exitCode);
        }
      },
      Qt::QueuedConnection);
}

// An icon file that cannot be read gives no icon.
QIcon loadIcon(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isFile() || !QImageReader(path).canRead()) return QIcon();
  return QIcon(path);
}

QScreen* screenNearest(const QPoint& point) {
  if (QScreen* screen = QGuiApplication::screenAt(point)) return screen;
  QScreen* nearest = QGuiApplication::primaryScreen();
  long best = std::numeric_limits<long>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    const long dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
    const long dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = screen;
    }
  }
  return nearest;
}

}  // namespace

// The top-level Qt window of a Win32Window: it turns the Qt events that stand
// for window messages into messages for its owner. Window thread.
class HostWidget : public QWidget {
 public:
  explicit HostWidget(Win32Window* owner) : m_owner(owner) {
    // Quitting is the owner's business (quit-on-close), not Qt's.
    setAttribute(Qt::WA_QuitOnClose, false);
  }

  void detach() { m_owner = nullptr; }

  // Screen changes stand for DPI changes. The suggested rectangle keeps the
  // logical size the window had on the old screen, in the new screen's
  // physical pixels, whether Qt kept the logical or the physical size while
  // moving the window; applied, it scales the window once.
  void watchScreenChanges() {
    QWindow* handle = windowHandle();
    if (!handle) return;
    m_dpi = TuloGetDpiForMonitor(handle->screen());
    m_logical = geometry();
    QObject::connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
      const unsigned int dpi = TuloGetDpiForMonitor(screen);
      if (!screen || dpi == m_dpi) return;
      m_dpi = dpi;
      // Delivered like a posted message, once Qt has finished moving the window.
      QMetaObject::invokeMethod(
          this,
          [this, screen = QPointer<QScreen>(screen)] {
            if (!m_owner || !screen) return;
            const double ratio = screen->devicePixelRatio();
            const auto physical = [ratio](int value) {
              return static_cast<int>(std::lround(value * ratio));
            };
            const QPoint origin = geometry().topLeft();
            m_owner->SendMessage(WindowMessage::kDpiChanged,
                                 {{physical(origin.x()), physical(origin.y()),
                                   physical(m_logical.width()), physical(m_logical.height())}});
            m_logical = geometry();
          },
          Qt::QueuedConnection);
    });
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (Win32Window* owner = m_owner) {
      m_owner = nullptr;
      owner->SendMessage(WindowMessage::kDestroy);
    }
    deleteLater();
  }

  bool event(QEvent* event) override {
    // A deferred delete (queued by closeEvent) destroys this widget inside
    // QWidget::event: nothing of it may be read afterwards.
    if (event->type() == QEvent::DeferredDelete) return QWidget::event(event);
    const bool handled = QWidget::event(event);
    if (!m_owner) return handled;
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && windowHandle() &&
        TuloGetDpiForMonitor(windowHandle()->screen()) == m_dpi) {
      m_logical = geometry();  // the geometry on the current screen
    }
    switch (event->type()) {
      case QEvent::Resize:
        m_owner->SendMessage(WindowMessage::kSize);
        break;
      case QEvent::WindowActivate:
        m_owner->SendMessage(WindowMessage::kActivate);
        break;
      case QEvent::ApplicationFontChange:
        m_owner->SendMessage(WindowMessage::kFontChange);
        break;
      default:
        break;
    }
    return handled;
  }

 private:
  Win32Window* m_owner;
  unsigned int m_dpi = 0;
  QRect m_logical;
};

void applyPhysicalGeometry(QWidget& widget, const WindowRect& physical) {
  const double ratio = widget.screen() ? widget.screen()->devicePixelRatio() : 1.0;
  const auto logical = [ratio](int value) { return static_cast<int>(std::lround(value / ratio)); };
  const QRect rect(logical(physical.x), logical(physical.y), logical(physical.width),
                   logical(physical.height));
  // Through the native window too: after a screen change the widget may
  // still believe it has the size while its native window does not.
  if (QWindow* handle = widget.windowHandle()) handle->setGeometry(rect);
  widget.setGeometry(rect);
}

Win32Window::Win32Window() {
  ++g_liveWindows;
}

Win32Window::~Win32Window() {
  --g_liveWindows;
  Destroy();
}

QWidget* Win32Window::GetHandle() const {
  return m_window.data();
}

int Win32Window::liveWindowCount() {
  return g_liveWindows;
}
bool Win32Window::classRegistered() {
  return g_classRegistered;
}
QIcon Win32Window::classIcon() {
  return g_classIcon;
}
void Win32Window::setQuitHandler(QuitHandler handler) {
  quitHandler() = std::move(handler);
}

bool Win32Window::Create(const QString& title, const QString& iconPath, int x, int y, int width,
                         int height) {
  Destroy();
  if (!g_classRegistered) {
    g_classIcon = loadIcon(iconPath);
    g_classRegistered = true;
  }

  QScreen* screen = screenNearest(QPoint(x, y));
  const WindowRect physical = scaleForDpi({x, y, width, height}, TuloGetDpiForMonitor(screen));

  auto* window = new HostWidget(this);
  window->setObjectName(kWindowClassName);
  window->setWindowTitle(title);
  window->setWindowIcon(g_classIcon);
  if (screen) window->setScreen(screen);
  applyPhysicalGeometry(*window, physical);
  m_window = window;
  // The native window exists from here on (its id is the handle), still hidden.
  window->winId();
  window->watchScreenChanges();
  return OnWindowCreated();
}

void Win32Window::SetChildContent(QWidget* content) {
  m_child = content;
  if (!m_window || !content) return;
  content->setParent(m_window);
  content->setGeometry(m_window->rect());
  content->show();
  content->setFocus();
}

std::intptr_t Win32Window::SendMessage(WindowMessage message, const MessageParams& params) {
  return HandleWindowMessage(message, params);
}

std::intptr_t Win32Window::HandleWindowMessage(WindowMessage message, const MessageParams& params) {
  switch (message) {
    case WindowMessage::kDestroy:
      m_window = nullptr;
      Destroy();
      if (m_quitOnClose) postQuit(0);
      return 0;
    case WindowMessage::kDpiChanged:
      if (m_window) applyPhysicalGeometry(*m_window, params.suggested);
      return 0;
    case WindowMessage::kSize:
      if (m_child && m_window) m_child->setGeometry(m_window->rect());
      return 0;
    case WindowMessage::kActivate:
      if (m_child) m_child->setFocus();
      return 0;
    default:
      return 0;
  }
}

void Win32Window::Destroy() {
  OnWindowDestroyed();
  if (m_window) DestroyWindowHandle();
  if (g_liveWindows == 0 && g_classRegistered) {
    g_classRegistered = false;
    g_classIcon = QIcon();
  }
}

// Destroying the window delivers its destroy message first, like the system
// does, then the Qt window goes.
void Win32Window::DestroyWindowHandle() {
  QPointer<HostWidget> window = m_window;
  window->detach();
  HandleWindowMessage(WindowMessage::kDestroy, {});
  delete window.data();
}

}  // namespace win_tulo_module
