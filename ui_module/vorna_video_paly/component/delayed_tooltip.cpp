/*
 * Delays a widget's tooltip by filtering the widget's events. Entering starts a timer and records
 * the pointer, hover moves update only the position, so moving does not restart the wait, and
 * leaving or hiding drops the timer. When it fires, show() uses the latest position.
 */
#include "vorna_video_paly/component/delayed_tooltip.h"

#include <QCursor>
#include <QEnterEvent>
#include <QToolTip>

namespace vorna {

DelayedTooltip::DelayedTooltip(QWidget* target, QString text, std::chrono::milliseconds delay,
                               int offset)
    : QObject(target), m_target(target), m_text(std::move(text)), m_delay(delay), m_offset(offset) {
  // Without this attribute Qt sends no HoverMove events to the widget.
  target->setAttribute(Qt::WA_Hover);
  target->installEventFilter(this);
}

bool DelayedTooltip::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      m_pointer = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
      m_timer = tulo::Timer::singleShot(m_delay, [this] { show(); });
      break;
    case QEvent::HoverMove:
      if (m_target)
        m_pointer = m_target->mapToGlobal(static_cast<QHoverEvent*>(event)->position().toPoint());
      break;
    case QEvent::Leave:
    case QEvent::Hide:
      m_timer = {};
      // QToolTip is shared by the whole application, so it is hidden only if this object showed
      // it.
      if (m_shown) QToolTip::hideText();
      m_shown = false;
      break;
    case QEvent::ToolTip:
      // Only the engine-clock timer shows it.
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void DelayedTooltip::show() {
  if (!m_target || m_text.isEmpty()) return;
  m_shown = true;
  QToolTip::showText(m_pointer + QPoint(0, m_offset), m_text, m_target);
}

}  // namespace vorna
