#pragma once

#include <QPointF>
#include <functional>

#include "tulo/clock.h"

namespace vexo {

// Sorts one press of the mouse into a tap, a horizontal or a vertical drag,
// or a long press, as the platform does: a drag starts once the pointer has
// moved the start-drag distance, and is horizontal when that first movement
// is mostly horizontal; a press held for the press-and-hold interval (on the
// engine clock) without becoming a drag is a long press. Engine thread.
class PointerTracker {
 public:
  enum class Kind { none, pressed, horizontal, vertical, longPress };

  // A new press at `at`; `onLongPress` runs when it becomes a long press.
  void press(QPointF at, std::function<void()> onLongPress = {});
  // A movement to `at`: the kind afterwards.
  Kind move(QPointF at);
  // The release: the kind the press ended as (`pressed` for a tap).
  Kind release();
  // Drops the press (its long press no longer comes).
  void reset();

  Kind kind() const { return m_kind; }
  QPointF pressedAt() const { return m_pressedAt; }
  // The movement since the previous move (zero at the start of a drag).
  QPointF lastDelta() const { return m_lastDelta; }

 private:
  Kind m_kind = Kind::none;
  QPointF m_pressedAt;
  QPointF m_last;
  QPointF m_lastDelta;
  tulo::Timer m_longPress;
};

}  // namespace vexo
