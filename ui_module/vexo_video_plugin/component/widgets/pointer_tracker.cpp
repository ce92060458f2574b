/*
 * Classifies a mouse press through a small state machine: press arms a timer, move may turn the
 * press into a drag, and release returns the kind and resets.
 */
#include "vexo_video_plugin/component/widgets/pointer_tracker.h"

#include <QApplication>
#include <QStyleHints>
#include <cmath>

namespace vexo {

void PointerTracker::press(QPointF at, std::function<void()> onLongPress) {
  m_kind = Kind::pressed;
  m_pressedAt = at;
  m_last = at;
  m_lastDelta = {};
  m_longPress = tulo::Timer::singleShot(
      std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()),
      [this, onLongPress = std::move(onLongPress)] {
        // Only an undecided press may become a long press.
        if (m_kind != Kind::pressed) return;
        m_kind = Kind::longPress;
        if (onLongPress) onLongPress();
      });
}

PointerTracker::Kind PointerTracker::move(QPointF at) {
  m_lastDelta = at - m_last;
  m_last = at;
  if (m_kind == Kind::pressed) {
    const QPointF moved = at - m_pressedAt;
    if (moved.manhattanLength() < QApplication::startDragDistance()) {
      // Movement below the threshold is reported as zero, and so is the step that starts the drag,
      // so dragging does not begin with a jump.
      m_lastDelta = {};
      return m_kind;
    }
    m_longPress.cancel();
    m_lastDelta = {};
    // A tie counts as horizontal.
    m_kind = std::abs(moved.x()) >= std::abs(moved.y()) ? Kind::horizontal : Kind::vertical;
  }
  return m_kind;
}

PointerTracker::Kind PointerTracker::release() {
  const Kind kind = m_kind;
  reset();
  return kind;
}

void PointerTracker::reset() {
  m_longPress.cancel();
  m_kind = Kind::none;
}

}  // namespace vexo
