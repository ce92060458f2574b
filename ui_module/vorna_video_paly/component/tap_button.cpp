#include "vorna_video_paly/component/tap_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <utility>

namespace vorna {

TapButton::TapButton(std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap)) {
  // A control lays out and fills like a plain view, not like a push button.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setBackgroundRole(QPalette::Window);
  setForegroundRole(QPalette::WindowText);
  // Never the keyboard's: Space and the other keys of the window always go
  // to the video screen's keyboard handler, not to a control (no Tab stop).
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, &TapButton::runTap);
}

void TapButton::runTap() {
  // A copy: the action may delete this control or give it another action.
  if (std::function<void()> action = m_onTap) action();
}

void TapButton::setShownText(const QString& text) {
  setText(text);
  setShortcut(QKeySequence());
  setAccessibleName(text);
}

bool TapButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTipChange) {
    if (accessibleName().isEmpty() || accessibleName() == m_tipName) setAccessibleName(toolTip());
    m_tipName = toolTip();
  }
  return QAbstractButton::event(event);
}

void TapButton::paintEvent(QPaintEvent*) {}

void TapButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  update();
}

void TapButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovered = false;
  update();
}

void TapButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Kept, not acted on: a view behind the control does not take it either.
    event->setAccepted(hitButton(event->position().toPoint()));
    return;
  }
  m_pressed = true;
  QAbstractButton::mousePressEvent(event);
}

void TapButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->setAccepted(hitButton(event->position().toPoint()));
    return;
  }
  const bool pressed = std::exchange(m_pressed, false);
  // A left release inside that comes without a press is a click too: a
  // control's tap is read from the release.
  if (!pressed && hitButton(event->position().toPoint())) {
    event->accept();
    click();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

}  // namespace vorna
