/*
 * Wraps Qt's own handling of paints and pointer events in the binding's handlers. The Watcher
 * filters the view, its top-level widget and the native window; for a frame or a pointer event it
 * calls the target's event() itself and returns true, so that Qt does not deliver the event a
 * second time. Lifecycle events are only observed and go on to the toolkit. Frames then fan out to
 * the listeners, and lifecycle states pass through changeLifecycle(), which drops repeats.
 */
#include "perfwatch/src/driver/performance_tulo_binding.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QPointerEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "perfwatch/src/driver/frame_timings.h"
#include "perfwatch/src/driver/widget_render_node.h"
#include "tulo/clock.h"
#include "tulo/ui/binding.h"

namespace perfwatch {
namespace {

std::chrono::microseconds engineNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      tulo::clock().now().time_since_epoch());
}

std::optional<PointerPhase> pointerPhaseOf(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
      return PointerPhase::down;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TabletRelease:
      return PointerPhase::up;
    case QEvent::TouchCancel:
      return PointerPhase::cancel;
    case QEvent::Wheel:
      return PointerPhase::scroll;
    case QEvent::MouseMove:
      // Moves arrive with and without a button held; only a held button makes a drag.
      return static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton ? PointerPhase::hover
                                                                              : PointerPhase::move;
    case QEvent::TouchUpdate:
    case QEvent::TabletMove:
      return PointerPhase::move;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The event filter on the view, its top-level widget and that widget's
// window; runs the toolkit's handling itself where it must bracket it.
class PerformanceTuloBinding::Watcher : public QObject {
 public:
  explicit Watcher(PerformanceTuloBinding& binding) : m_binding(binding) {}
  ~Watcher() override { detach(); }

  QWidget* view() const { return m_view; }

  // Installs filters but reports no lifecycle state; that waits for an event of the top-level
  // widget.
  void attach(QWidget* view) {
    detach();
    m_view = view;
    if (!view) return;
    view->installEventFilter(this);
    follow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Follow the view into its (new) window; the window handle exists once
    // the window is being shown.
    if (watched == m_view && (type == QEvent::ParentChange || type == QEvent::Show)) follow();
    // Checked after follow(), so when the view is itself the window, its Show already meets the
    // updated m_top. The null test keeps a cleared pointer from matching.
    if (watched == m_top && m_top) return filterTopLevel(*event);
    if (watched == m_window && m_window) return filterWindow(*event);
    return false;
  }

 private:
  bool filterTopLevel(QEvent& event) {
    switch (event.type()) {
      case QEvent::UpdateRequest:
        // An unexposed window paints nothing: no frame.
        if (!m_window || !m_window->isExposed()) return false;
        frame(m_top, event);
        return true;
      case QEvent::Show:
        lifecycle(true);
        return false;
      case QEvent::Hide:
        lifecycle(false);
        return false;
      // Losing the focus changes nothing: on the desktop the application
      // is inactive or paused only while its window is minimised or hidden.
      case QEvent::WindowStateChange:
      case QEvent::WindowActivate:
        // Minimising arrives as a state change while the widget still counts as visible, so
        // lifecycle() tests for minimised separately.
        lifecycle(m_top->isVisible());
        return false;
      default:
        return false;
    }
  }

  bool filterWindow(QEvent& event) {
    if (event.type() == QEvent::Expose) {
      // An expose event also tells that the window is no longer exposed; Qt handles that one
      // alone, without a frame.
      if (!m_window->isExposed()) return false;
      frame(m_window, event);
      return true;
    }
    const std::optional<PointerPhase> phase = pointerPhaseOf(event);
    if (!phase) return false;
    // Stamped before the dispatch, so the time does not include what the toolkit spends on
    // handling the event.
    PointerEvent pointer{.phase = *phase, .timeStamp = engineNow()};
    // The cast holds because pointerPhaseOf() lets only mouse, touch, tablet and wheel events
    // through, which all derive from QPointerEvent.
    const auto& points = static_cast<QPointerEvent&>(event).points();
    if (!points.isEmpty()) {
      QPointF position = points.first().position();
      // The window reports positions relative to itself. With the view at (10, 40) in the window,
      // a point at (110, 90) becomes (100, 50).
      if (m_view && m_top) position = m_view->mapFrom(m_top, position);
      pointer.x = position.x();
      pointer.y = position.y();
      pointer.pointer = points.first().id();
    }
    // Handling the event may destroy the binding and this watcher with it, so m_binding may be
    // used afterwards only if the guard still holds. The cast to QObject reaches event(), which is
    // protected in QWindow.
    QPointer<QObject> guard(this);
    static_cast<QObject*>(m_window)->event(&event);
    if (guard) m_binding.dispatchEvent(pointer);
    return true;
  }

  // Runs the toolkit's painting of `target` for `event` between the two
  // frame handlers. A repaint nested in a frame is part of that frame.
  void frame(QObject* target, QEvent& event) {
    // Update requests and exposes both come here, so one may arrive while the other is being
    // painted; it is painted without a second pair of handler calls.
    if (m_inFrame) {
      target->event(&event);
      return;
    }
    m_inFrame = true;
    m_binding.handleBeginFrame(engineNow());
    QPointer<QObject> guard(this);
    target->event(&event);
    // The watcher is gone here, so not even m_inFrame may be touched.
    if (!guard) return;
    // Cleared before the drawn-frame handler, so a repaint made by that handler counts as a new
    // frame. If the painting destroyed the view, the begin has no matching draw.
    m_inFrame = false;
    if (m_view) m_binding.handleDrawFrame(WidgetRenderNode::root(m_view));
  }

  // Watches the view's current top-level widget and its window; only what
  // changed is re-installed, since this may run inside their event filtering.
  void follow() {
    QWidget* top = m_view->window();
    if (top != m_top) {
      if (m_top) {
        // When the view is its own top-level widget, both share the one filter that attach()
        // installed. Removing it here would stop the watcher from hearing the view's later
        // ParentChange and Show.
        if (m_top != m_view) m_top->removeEventFilter(this);
        disconnect(m_top, nullptr, this, nullptr);
      }
      m_top = top;
      if (top != m_view) top->installEventFilter(this);
      // Dropped by the disconnect above once the view moves on, so destroying a former window does
      // not report detached.
      connect(top, &QObject::destroyed, this,
              [this] { m_binding.changeLifecycle(AppLifecycleState::detached); });
    }
    QWindow* window = top->windowHandle();
    if (window != m_window) {
      if (m_window) m_window->removeEventFilter(this);
      m_window = window;
      if (window) window->installEventFilter(this);
    }
  }

  void lifecycle(bool shown) {
    const bool minimised = m_top && m_top->isMinimized();
    m_binding.changeLifecycle(shown && !minimised ? AppLifecycleState::resumed
                                                  : AppLifecycleState::paused);
  }

  // Also runs from the destructor. The QPointers are null for widgets already destroyed, and the
  // disconnect keeps a later destruction of the window from being reported.
  void detach() {
    if (m_view) m_view->removeEventFilter(this);
    if (m_top) {
      m_top->removeEventFilter(this);
      disconnect(m_top, nullptr, this, nullptr);
    }
    if (m_window) m_window->removeEventFilter(this);
    m_view = nullptr;
    m_top = nullptr;
    m_window = nullptr;
  }

  PerformanceTuloBinding& m_binding;
  QPointer<QWidget> m_view;
  QPointer<QWidget> m_top;
  QPointer<QWindow> m_window;
  // Shared by the widget and the window path, so that nesting is noticed across both.
  bool m_inFrame = false;
};

// The watcher is built before the listener list and the lifecycle member exist, so its constructor
// may only store the reference.
PerformanceTuloBinding::PerformanceTuloBinding() : m_watcher(std::make_unique<Watcher>(*this)) {
  addFrameListener(FrameTimings::instance());
  if (QWidget* view = tulo::ui::binding().view) attach(view);
}

// Defined here because Watcher is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
PerformanceTuloBinding::~PerformanceTuloBinding() = default;

void PerformanceTuloBinding::attach(QWidget* view) {
  m_watcher->attach(view);
}

QWidget* PerformanceTuloBinding::view() const {
  return m_watcher->view();
}

void PerformanceTuloBinding::addFrameListener(FrameListener& listener) {
  // Adding a listener twice has no effect, so it hears each frame once.
  if (std::find(m_frameListeners.begin(), m_frameListeners.end(), &listener) ==
      m_frameListeners.end()) {
    m_frameListeners.push_back(&listener);
  }
}

void PerformanceTuloBinding::removeFrameListener(FrameListener& listener) {
  std::erase(m_frameListeners, &listener);
}

void PerformanceTuloBinding::dispatchEvent(const PointerEvent&) {}

void PerformanceTuloBinding::handleBeginFrame(std::chrono::microseconds timeStamp) {
  // Iterates over a copy because a listener may add or remove listeners. One removed during the
  // round is still called in it, so it must stay alive until the round ends.
  const auto listeners = m_frameListeners;
  for (FrameListener* listener : listeners) listener->onBeginFrame(timeStamp);
}

void PerformanceTuloBinding::handleDrawFrame(const std::shared_ptr<const RenderNode>& root) {
  const auto listeners = m_frameListeners;
  for (FrameListener* listener : listeners) listener->onDrawFrame(root);
}

void PerformanceTuloBinding::handleAppLifecycleStateChanged(AppLifecycleState) {}

void PerformanceTuloBinding::changeLifecycle(AppLifecycleState state) {
  // m_lifecycle starts empty, so the first state is reported whatever it is. It is stored before
  // the handler runs, so lifecycleState() already gives the new state there.
  if (m_lifecycle == state) return;
  m_lifecycle = state;
  handleAppLifecycleStateChanged(state);
}

}  // namespace perfwatch
