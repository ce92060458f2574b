/*
 * Computes which share of a view its ancestors leave visible, from 0 to 1, and passes it to a
 * callback. Events of the view lead to check(), which calls back only if the share differs from
 * the last one.
 */
#include "vorna_video_paly/component/visibility_detector.h"

#include <QEvent>

namespace vorna {

VisibilityDetector::VisibilityDetector(QWidget* target, std::function<void(double)> onChange)
    : QObject(target), m_target(target), m_onChange(std::move(onChange)) {
  target->installEventFilter(this);
}

double VisibilityDetector::visibleFraction(const QWidget* target) {
  if (!target || !target->isVisible() || target->width() <= 0 || target->height() <= 0) return 0;
  const QRect own(target->mapToGlobal(QPoint(0, 0)), target->size());
  QRect visible = own;
  // Clips in screen coordinates, ancestor by ancestor: a 200×100 view with its lower 50 px outside
  // a viewport gives 0.5. Siblings lying on top do not count.
  for (const QWidget* ancestor = target->parentWidget(); ancestor && !visible.isEmpty();
       ancestor = ancestor->parentWidget()) {
    visible &= QRect(ancestor->mapToGlobal(QPoint(0, 0)), ancestor->size());
  }
  if (visible.isEmpty()) return 0;
  return double(visible.width()) * visible.height() / (double(own.width()) * own.height());
}

void VisibilityDetector::check() {
  const double fraction = visibleFraction(m_target);
  // The first check reports in any case, even a 0.
  if (m_last && *m_last == fraction) return;
  m_last = fraction;
  if (m_onChange) m_onChange(fraction);
}

bool VisibilityDetector::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      check();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vorna
