/*
 * Works out the geometry of the menu sliders, paints them and turns pointer input into values. The
 * geometry is computed for a horizontal slider and turned for a vertical one, so both share one
 * set of formulas. A press or drag goes through change, which asks valueAt for the value, stores
 * it and reports it.
 */
#include "vorna_video_paly/widgets/video_paly/menu_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/widgets/video_paly/full_width_track_shape.h"

namespace vorna {

QSizeF MenuSliderStyle::size() const {
  const double along = length + 2 * inset;
  return orientation == Qt::Horizontal ? QSizeF(along, thickness) : QSizeF(thickness, along);
}

// The track of the horizontal slider that this one is turned from.
static QRectF horizontalTrack(const MenuSliderStyle& style) {
  return FullWidthTrackShape::getPreferredRect(
      QRectF(style.inset, 0, style.length, style.thickness), style.trackHeight);
}

// Horizontal coordinates to this slider's: a quarter turn counter-clockwise.
static QPointF turned(const MenuSliderStyle& style, QPointF horizontal) {
  if (style.orientation == Qt::Horizontal) return horizontal;
  // With length 100, inset 10 and thickness 20 the box is 120 high, so the minimum end (10, 10)
  // lands at (10, 110), near the bottom.
  return {horizontal.y(), style.size().height() - horizontal.x()};
}

static QRectF turned(const MenuSliderStyle& style, const QRectF& horizontal) {
  if (style.orientation == Qt::Horizontal) return horizontal;
  // The turn makes the first corner the lower one, so the rectangle has a negative height until it
  // is normalized.
  return QRectF(turned(style, horizontal.topLeft()), turned(style, horizontal.bottomRight()))
      .normalized();
}

QRectF MenuSliderStyle::track() const {
  return turned(*this, horizontalTrack(*this));
}

double MenuSliderStyle::fraction(double value) const {
  // An empty or reversed range would divide by zero or flip the track; it counts as the start, as
  // does NaN.
  if (!(max > min) || std::isnan(value)) return 0;
  return std::clamp((value - min) / (max - min), 0.0, 1.0);
}

QPointF MenuSliderStyle::thumbCentre(double value) const {
  const QRectF track = horizontalTrack(*this);
  return turned(*this, QPointF(track.left() + fraction(value) * track.width(), track.center().y()));
}

QRectF MenuSliderStyle::activeTrack(double value) const {
  QRectF track = horizontalTrack(*this);
  track.setWidth(fraction(value) * track.width());
  return turned(*this, track);
}

double MenuSliderStyle::valueAt(QPointF point) const {
  // Undoes the turn: a vertical slider is measured from the bottom. With length 100 and inset 10,
  // a point 60 along gives a share of 0.5, and points in the insets give the ends.
  const double along = orientation == Qt::Horizontal ? point.x() : size().height() - point.y();
  const double share = length > 0 ? std::clamp((along - inset) / length, 0.0, 1.0) : 0.0;
  return min + share * (max - min);
}

MenuSlider::MenuSlider(MenuSliderStyle style, QWidget* parent)
    : QWidget(parent), m_style(std::move(style)), m_value(m_style.min) {
  const QSizeF box = m_style.size();
  setFixedSize(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::PointingHandCursor);
}

void MenuSlider::setValue(double value) {
  // NaN is replaced first because std::clamp would let it through.
  const double clamped =
      std::clamp(std::isnan(value) ? m_style.min : value, m_style.min, m_style.max);
  if (clamped == m_value) return;
  m_value = clamped;
  update();
}

void MenuSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_style.orientation == Qt::Vertical) {
    // Paint the horizontal slider and turn it.
    painter.translate(0, m_style.size().height());
    // With the origin at the bottom left, this makes x run upwards, the same mapping as turned().
    painter.rotate(-90);
  }
  const QRectF track = horizontalTrack(m_style);
  const double thumbX = track.left() + m_style.fraction(m_value) * track.width();
  FullWidthTrackShape::paint(painter, track, thumbX, m_style.active, m_style.inactive);
  const QPointF thumb(thumbX, track.center().y());
  painter.setPen(Qt::NoPen);
  if (m_dragging && m_style.overlayRadius > m_style.thumbRadius) {
    painter.setBrush(m_style.overlay);
    painter.drawEllipse(thumb, m_style.overlayRadius, m_style.overlayRadius);
  }
  painter.setBrush(look::kText);
  painter.drawEllipse(thumb, m_style.thumbRadius, m_style.thumbRadius);
}

void MenuSlider::change(QPointF at) {
  const double next = m_style.valueAt(at);
  if (next != m_value) {
    m_value = next;
    update();
  }
  // Runs even when the value stays the same, for example on a press exactly at the thumb.
  if (onChanged) onChanged(m_value);
}

void MenuSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  // Gets the value from before the press moves it.
  if (onChangeStart) onChangeStart(m_value);
  change(event->position());
}

void MenuSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
  change(event->position());
}

void MenuSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging || event->button() != Qt::LeftButton) return;
  m_dragging = false;
  update();
  if (onChangeEnd) onChangeEnd(m_value);
}

void MenuSlider::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Phase markers of touch-pad scrolling carry no movement.
  if (event->angleDelta().isNull() && event->pixelDelta().isNull()) return;
  // The delta can be 0 here, for a sideways wheel or an event with only a pixel delta.
  if (onWheel) onWheel(event->angleDelta().y());
}

void MenuSlider::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setFocus(Qt::MouseFocusReason);
}

void MenuSlider::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  clearFocus();
}

}  // namespace vorna
