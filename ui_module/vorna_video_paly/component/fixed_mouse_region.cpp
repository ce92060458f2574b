/*
 * Passes pointer moves over a widget to a callback and sets its cursor, with a delayed nudge of
 * the system pointer after a change to the blank one. The nudge reads and writes the position
 * through one process-wide seam, which is created on first use.
 */
#include "vorna_video_paly/component/fixed_mouse_region.h"

#include <QCursor>
#include <QMouseEvent>

#include "tulo/platform.h"

namespace vorna {
namespace {

std::shared_ptr<CursorSeam>& slot() {
  static std::shared_ptr<CursorSeam> seam;
  return seam;
}

}  // namespace

QPoint CursorSeam::pos() const {
  return QCursor::pos();
}

void CursorSeam::setPos(QPoint position) {
  QCursor::setPos(position);
}

CursorSeam& CursorSeam::instance() {
  if (!slot()) slot() = std::make_shared<CursorSeam>();
  return *slot();
}

void CursorSeam::setInstance(std::shared_ptr<CursorSeam> seam) {
  slot() = std::move(seam);
}

FixedMouseRegion::FixedMouseRegion(HoverAction onHover, QWidget* child, QWidget* parent)
    : QWidget(parent), m_onHover(std::move(onHover)), m_child(child) {
  // Without tracking, Qt sends moves only while a button is down, so plain hovering would not
  // reach m_onHover.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  if (m_child) m_child->setParent(this);
}

void FixedMouseRegion::build(Qt::CursorShape cursor) {
  // An empty m_lastCursor differs from every shape, so a first build with the blank cursor counts
  // as a change; repeating it starts no second timer.
  if (m_lastCursor != cursor && cursor == Qt::BlankCursor) {
    m_reapply = tulo::Timer::singleShot(kReapplyDelay, [] {
      // Windows applies a new cursor only when the pointer moves.
      if (tulo::currentPlatform() != tulo::Platform::Windows) return;
      auto& seam = CursorSeam::instance();
      seam.setPos(seam.pos());
    });
  }
  m_lastCursor = cursor;
  setCursor(cursor);
}

void FixedMouseRegion::mouseMoveEvent(QMouseEvent* event) {
  if (m_onHover) m_onHover(event->position().toPoint());
  event->accept();
}

void FixedMouseRegion::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_child) m_child->setGeometry(rect());
}

}  // namespace vorna
