/*
 * Lays out, paints and handles the mouse for a seek bar. Painting uses m_value, which the owner
 * sets, while the pointer's value goes to m_dragValue and the callbacks; the thumb therefore
 * follows a drag only if the owner passes the value back through setValue. The gesture set on
 * press decides whether moves and the release are reported.
 */
#include "vexo_video_plugin/component/widgets/slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>
#include <cmath>

namespace vexo {

// With w 100, h 20 and progress 0.5, the track spans y 8 to 12, the played part ends at x 50 and
// the thumb centre is at 56. At progress 1 the centre is held at 94, so a thumb of radius 6 ends
// at the edge.
SliderGeometry sliderGeometry(double w, double h, double progress, bool dragging) {
  const double cy = h / 2;
  const double t = std::min(cy, 2.0);
  SliderGeometry g;
  g.cornerRadius = std::min(cy, 4.0);
  g.track = QRectF(QPointF(0, cy - t), QPointF(w, cy + t));
  g.played = QRectF(QPointF(0, cy - t), QPointF(progress * w, cy + t));
  g.thumbCentre = QPointF(std::min(progress * w + 6, w - 6), cy);
  g.haloRadius = std::min(dragging ? 10.0 : 8.0, cy);
  g.thumbRadius = std::min(dragging ? 8.0 : 6.0, cy);
  return g;
}

// With W 104 the span is 100, so x 27 gives a quarter of the maximum. Positions outside the span
// clamp to its ends, and a box too narrow for its margins gives 0.
double sliderValueAt(double x, double W, double maximum) {
  const double span = W - 2 * ProgressSliderBar::kMargin;
  const double fraction =
      span > 0 ? std::clamp((x - ProgressSliderBar::kMargin) / span, 0.0, 1.0) : 0.0;
  return fraction * maximum;
}

ProgressSliderBar::ProgressSliderBar(double value, double maximum, Callback onChanged,
                                     Callback onChangeEnd, QWidget* parent)
    : QWidget(parent),
      m_value(value),
      m_maximum(maximum),
      m_onChanged(std::move(onChanged)),
      m_onChangeEnd(std::move(onChangeEnd)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void ProgressSliderBar::setValue(double value, double maximum) {
  m_value = value;
  m_maximum = maximum;
  update();
}

// Hides QWidget::geometry(), so a call on this class returns the painting layout, not the widget's
// rectangle. A maximum of 0 or less counts as no progress.
SliderGeometry ProgressSliderBar::geometry() const {
  const double progress = m_maximum > 0 ? m_value / m_maximum : 0.0;
  return sliderGeometry(width() - 2 * kMargin, height(), progress, m_dragging);
}

void ProgressSliderBar::paintEvent(QPaintEvent*) {
  const SliderColors colors;
  const SliderGeometry g = geometry();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The geometry is measured from inside the left margin, so the painter moves there first.
  painter.translate(kMargin, 0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(colors.track));
  painter.drawRoundedRect(g.track, g.cornerRadius, g.cornerRadius);
  painter.setBrush(QColor::fromRgba(colors.played));
  painter.drawRoundedRect(g.played, g.cornerRadius, g.cornerRadius);
  painter.setBrush(QColor(255, 255, 255, SliderGeometry::kHaloAlpha));
  painter.drawEllipse(g.thumbCentre, g.haloRadius, g.haloRadius);
  painter.setBrush(QColor::fromRgba(colors.thumb));
  painter.drawEllipse(g.thumbCentre, g.thumbRadius, g.thumbRadius);
}

void ProgressSliderBar::mousePressEvent(QMouseEvent* event) {
  event->accept();
  m_pressAt = event->position();
  m_gesture = Gesture::pressed;
  // Every press is a drag down.
  m_dragging = true;
  update();
  m_dragValue = valueAt(event->position().x());
  if (m_onChanged) m_onChanged(*m_dragValue);
  m_longPress = tulo::Timer::singleShot(
      std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()),
      [this] {
        if (m_gesture == Gesture::pressed) m_gesture = Gesture::longPress;
      });
}

void ProgressSliderBar::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (m_gesture == Gesture::pressed) {
    const QPointF moved = event->position() - m_pressAt;
    // Below the drag distance the press may still be a tap, so nothing is reported.
    if (moved.manhattanLength() < QApplication::startDragDistance()) return;
    m_longPress.cancel();
    m_gesture = std::abs(moved.x()) >= std::abs(moved.y()) ? Gesture::horizontal : Gesture::other;
  }
  // Vertical drags and long presses stop here and leave m_dragValue as the press set it.
  if (m_gesture != Gesture::horizontal) return;
  m_dragValue = valueAt(event->position().x());
  if (m_onChanged) m_onChanged(*m_dragValue);
}

void ProgressSliderBar::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  m_longPress.cancel();
  // The gesture is saved and the state cleared before the callback runs, so the callback sees
  // dragging() as false.
  const Gesture gesture = m_gesture;
  m_gesture = Gesture::none;
  m_dragging = false;
  update();
  // A drag end or a tap up reports the final value; a long press or another
  // kind of drag does not.
  if ((gesture == Gesture::horizontal || gesture == Gesture::pressed) && m_onChangeEnd &&
      m_dragValue)
    m_onChangeEnd(*m_dragValue);
}

}  // namespace vexo
