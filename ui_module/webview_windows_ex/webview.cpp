/*
 * Turns widget events into calls on the shared controller and shows the texture the controller
 * names. Handlers start controller tasks with tulo::spawn and do not wait for them. Position and
 * size are reported on the first paint, on a resize and on a press, once the controller is ready.
 * Mouse input goes out as button and cursor calls, touch input as pointer updates, and m_lastKind
 * remembers which of the two came last. In the other direction, shapes from the controller's
 * cursor stream are set on the widget.
 */
#include "webview_windows_ex/webview.h"

#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

#include "tulo/error_zone.h"
#include "tulo/ui/texture_view.h"
#include "webview_windows_ex/webview_controller.h"

namespace webview_windows_ex {
namespace {

// Waits until the controller is ready, then tells the native view where the
// surface is: its global top-left and then its size, in logical pixels, with
// the window's device pixel ratio.
QCoro::Task<> reportSurfaceWhenReady(QPointer<Webview> view,
                                     std::shared_ptr<WebviewController> controller) {
  co_await controller->ready();
  // ready also returns when initialize failed or was never called, so the state is checked here.
  // The widget may have been destroyed during the wait, in which case the QPointer is null.
  if (!view || !controller->value().isInitialized) co_return;
  // The geometry is read after the wait, so it is current, and before the next co_await, after
  // which the view may be gone.
  const double ratio = view->devicePixelRatioF();
  const QPointF position = view->mapToGlobal(QPointF(0, 0));
  const QSizeF size = view->size();
  co_await controller->_setOffset(position, ratio);
  co_await controller->_setSize(size, ratio);
}

PointerButton buttonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return PointerButton::primary;
    case Qt::RightButton:
      return PointerButton::secondary;
    case Qt::MiddleButton:
      return PointerButton::tertiary;
    default:
      return PointerButton::none;
  }
}

// Gives the key for m_pressed; an event without points counts as pointer 0.
std::int64_t pointerOf(const QPointerEvent* event) {
  return event->points().isEmpty() ? 0 : event->points().first().id();
}

}  // namespace

Webview::Webview(std::shared_ptr<WebviewController> controller, QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);  // all the space it is given
  setMouseTracking(true);
  setAttribute(Qt::WA_AcceptTouchEvents);
  if (m_controller->value().isInitialized) {
    m_texture = new tulo::ui::TextureView(m_controller->textureId(), this);
    m_texture->setFilterQuality(tulo::ui::TextureView::FilterQuality::None);
    // The child covers the whole widget; without this attribute it would receive the mouse events
    // meant for Webview.
    m_texture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_texture->resize(size());
  }
  QPointer<Webview> self = this;
  m_cursorSubscription = m_controller->cursor().listen([self](const Qt::CursorShape& shape) {
    if (self) self->setCursor(shape);
  });
}

Webview::~Webview() {
  m_cursorSubscription.cancel();
}

void Webview::reportSurface() {
  tulo::spawn(reportSurfaceWhenReady(this, m_controller));
}

void Webview::paintEvent(QPaintEvent*) {
  if (m_painted) return;
  m_painted = true;
  // Queued, so the report runs from the event loop and not inside painting; m_painted keeps later
  // paints from reporting again.
  QMetaObject::invokeMethod(this, &Webview::reportSurface, Qt::QueuedConnection);
}

void Webview::resizeEvent(QResizeEvent* event) {
  if (m_texture) m_texture->resize(event->size());
  reportSurface();
}

void Webview::mousePressEvent(QMouseEvent* event) {
  m_lastKind = PointerKind::mouse;
  // Moving the window causes no resize event, so a press reports the position afresh.
  reportSurface();
  const PointerButton button = buttonOf(event->button());
  m_pressed[pointerOf(event)] = button;
  tulo::spawn(m_controller->_setPointerButtonState(button, true));
}

void Webview::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::NoButton) {
    // A hover; a touch pointer that lifted hovers nowhere.
    if (m_lastKind == PointerKind::touch) return;
  } else {
    m_lastKind = PointerKind::mouse;
  }
  tulo::spawn(m_controller->_setCursorPos(event->position()));
}

void Webview::mouseReleaseEvent(QMouseEvent* event) {
  m_lastKind = PointerKind::mouse;
  const auto pressed = m_pressed.find(pointerOf(event));
  if (pressed == m_pressed.end()) return;
  // The button stored at the press is sent, not the one named by the release.
  const PointerButton button = pressed->second;
  m_pressed.erase(pressed);
  tulo::spawn(m_controller->_setPointerButtonState(button, false));
}

void Webview::wheelEvent(QWheelEvent* event) {
  if (event->phase() == Qt::NoScrollPhase) {
    // The toolkit's scroll delta is the negated angle (a notch down is +120);
    // the native view takes it negated again.
    const QPointF scroll = -QPointF(event->angleDelta());
    tulo::spawn(m_controller->_setScrollDelta(-scroll.x(), -scroll.y()));
  } else {
    // A trackpad pan: a clearly dominant direction drops the other one.
    double dx = event->pixelDelta().x();
    double dy = event->pixelDelta().y();
    // With (11, 2), 11 > 10 drops y; with (10, 2), 10 > 10 is false and both stay. Once dy is 0,
    // the next test cannot drop dx as well.
    if (std::abs(dx) > 5 * std::abs(dy)) dy = 0;
    if (std::abs(dy) > 5 * std::abs(dx)) dx = 0;
    tulo::spawn(m_controller->_setScrollDelta(-dx, dy));
  }
  // Keeps the wheel event from going on to a parent widget.
  event->accept();
}

bool Webview::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      onTouch(static_cast<QTouchEvent*>(event));
      return true;
    case QEvent::TouchCancel:
      m_lastKind = PointerKind::touch;
      for (const auto& point : static_cast<QTouchEvent*>(event)->points()) {
        const auto pressed = m_pressed.find(point.id());
        if (pressed == m_pressed.end()) continue;
        tulo::spawn(m_controller->_setPointerButtonState(pressed->second, false));
        m_pressed.erase(pressed);
      }
      return true;
    default:
      return QWidget::event(event);
  }
}

void Webview::onTouch(QTouchEvent* event) {
  m_lastKind = PointerKind::touch;
  for (const auto& point : event->points()) {
    // Stays empty for a point that did not change, such as a second finger resting while the first
    // moves; nothing is sent for it.
    std::optional<WebviewPointerEventKind> kind;
    switch (point.state()) {
      case QEventPoint::Pressed:
        reportSurface();
        kind = WebviewPointerEventKind::down;
        break;
      case QEventPoint::Updated:
        kind = WebviewPointerEventKind::update;
        break;
      case QEventPoint::Released:
        kind = WebviewPointerEventKind::up;
        break;
      default:
        break;
    }
    if (!kind) continue;
    tulo::spawn(m_controller->_setPointerUpdate(
        point.id(), *kind, point.position(), point.ellipseDiameters().width(), point.pressure()));
  }
}

}  // namespace webview_windows_ex
