/*
 * Paints a progress bar with a thumb and turns pointer input into value callbacks. The geometry
 * functions map values to pixels for painting and pixels back to values for gestures. A press
 * opens a gesture, change() reports each new value, and end() closes it from either the release or
 * the long-press timer. While a gesture runs, setConfig() keeps the dragged value against the
 * owner's updates. A separate animation turns the loading ring during buffering.
 */
#include "vorna_video_paly/component/slider/cloud_player_progress_slider_bar.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>

#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {

namespace progress_bar_geometry {

// The fallback divisor avoids a division by zero while no maximum is known.
double progress(double value, double max) {
  return value / (max > 0 ? max : 10);
}

// Stops the thumb at the right end. In a bar 200 wide, 50 of 100 gives 100.3, while 95 of 100
// gives 190.3, which would overrun with the 16 px thumb and becomes 184.
double thumbLeft(double value, double max, double width) {
  if (max == 0) return 0;
  const double left = progress(value, max) * width + 0.3;
  return left + kThumbSize > width ? width - kThumbSize : left;
}

double halfThickness(double height) {
  return std::min(height / 2, 3.0);
}

// Uses the same width - 1 as the track, so a share of 1 ends exactly where the track ends.
double playedRight(double share, double width) {
  return share * (width - 1);
}

// Points outside the box count as its ends, and a box without width gives 0. For x = 50 in a width
// of 200 with a maximum of 120 the value is 30.
double valueAt(double x, double width, double max) {
  const double f = width > 0 ? std::clamp(x / width, 0.0, 1.0) : 0.0;
  return f * max;
}

}  // namespace progress_bar_geometry

namespace geometry = progress_bar_geometry;

CloudPlayerProgressSliderBar::CloudPlayerProgressSliderBar(Config config, QWidget* parent)
    : QWidget(parent),
      m_loading(QStringLiteral(
          ":/vorna_video_paly/assets/images/audio_player/audio_player_line_loading.png")) {
  setObjectName("CloudPlayerProgressSliderBar");
  setFixedHeight(geometry::kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
  m_loadingAnimateController = std::make_unique<EngineAnimation>(
      kSpin, [this] { update(); },
      [this](EngineAnimation::Status status) {
        // One turn per second for as long as it runs.
        if (status != EngineAnimation::Status::completed) return;
        // A completed run has to go back to its start before it can run forward again.
        m_loadingAnimateController->reset();
        m_loadingAnimateController->forward();
      });
  // Needs the animation to exist already, since setConfig() asks whether it is running.
  setConfig(std::move(config));
}

CloudPlayerProgressSliderBar::~CloudPlayerProgressSliderBar() = default;

// The dragged value is kept only if onChanged is set, because change() writes it into the
// configuration only in that case.
void CloudPlayerProgressSliderBar::setConfig(Config config) {
  // During a gesture the bar shows the dragged value.
  if (m_isDragging && m_config.onChanged) config.value = m_config.value;
  m_config = std::move(config);
  // Checking whether the spin already runs lets the owner rebuild often without disturbing it.
  if (m_config.isBuffering && !m_loadingAnimateController->isAnimating()) {
    m_loadingAnimateController->forward();
  } else if (!m_config.isBuffering && m_loadingAnimateController->isAnimating()) {
    m_loadingAnimateController->stop();
  }
  update();
}

double CloudPlayerProgressSliderBar::spin() const {
  return m_loadingAnimateController->value();
}
bool CloudPlayerProgressSliderBar::spinning() const {
  return m_loadingAnimateController->isAnimating();
}

QRectF CloudPlayerProgressSliderBar::thumbRect() const {
  const double left = geometry::thumbLeft(m_config.value, m_config.max, width());
  return {left, (height() - geometry::kThumbSize) / 2.0, double(geometry::kThumbSize),
          double(geometry::kThumbSize)};
}

void CloudPlayerProgressSliderBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The track strip, centred.
  const double h = geometry::kTrackHeight;
  // In the 20 px bar the 6 px strip starts at 7; with c and d both 3 it is painted from 7 to 13.
  const double top = (height() - h) / 2;
  const double w = width();
  const double c = h / 2;
  const double d = geometry::halfThickness(h);
  const double radius = std::min(c, 3.0);
  painter.setBrush(m_config.colors.track());
  painter.drawRoundedRect(QRectF(QPointF(0, top + c - d), QPointF(w - 1, top + c + d)), radius,
                          radius);
  const double share = geometry::progress(m_config.value, m_config.max);
  painter.setBrush(m_isDragging ? m_config.colors.dragging() : m_config.colors.played());
  painter.drawRoundedRect(
      QRectF(QPointF(0, top + c - d), QPointF(geometry::playedRight(share, w), top + c + d)),
      radius, radius);

  // The thumb: a white disc with a faint grey ring, the loading ring in it
  // while buffering.
  const QRectF thumb = thumbRect();
  painter.setBrush(look::kText);
  painter.setPen(QPen(look::kGreyOutline, 1));
  // The half-pixel inset keeps the 1 px outline, which is centred on the ellipse's edge, inside
  // the thumb's box.
  painter.drawEllipse(thumb.adjusted(0.5, 0.5, -0.5, -0.5));
  if (m_config.isBuffering) {
    painter.save();
    // With the origin at the thumb's centre the ring turns in place.
    painter.translate(thumb.center());
    painter.rotate(spin() * 360);
    painter.drawImage(QRectF(-geometry::kThumbSize / 2.0, -geometry::kThumbSize / 2.0,
                             geometry::kThumbSize, geometry::kThumbSize),
                      m_loading);
    painter.restore();
  }
}

// The value is remembered before the callback check, so end() reports the last point even when
// onChanged is not set.
void CloudPlayerProgressSliderBar::change(double x) {
  m_dragValue = geometry::valueAt(x, width(), m_config.max);
  if (!m_config.onChanged) return;
  m_config.onChanged(m_dragValue);
  m_config.value = m_dragValue;
  update();
}

// The gesture state is cleared before onChangeEnd runs, so a setConfig() call from that callback
// takes the owner's value again. After a long press, the cleared pressed flag makes the remaining
// moves and the release do nothing.
void CloudPlayerProgressSliderBar::end() {
  m_pressed = false;
  m_longPress.cancel();
  m_isDragging = false;
  update();
  if (m_config.onChangeEnd) m_config.onChangeEnd(m_dragValue);
}

void CloudPlayerProgressSliderBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  m_pressed = true;
  m_isDragging = true;
  update();
  // Holds the value from before the press for onChangeStart; change() then replaces it with the
  // one under the pointer.
  m_dragValue = m_config.value;
  if (m_config.onChangeStart) m_config.onChangeStart(m_dragValue);
  change(event->position().x());
  // Held without moving, the press ends as a long press at its point.
  m_longPress = tulo::Timer::singleShot(
      std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()),
      [this] { end(); });
}

void CloudPlayerProgressSliderBar::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pressed) return;
  event->accept();
  // Any move rules out the long press for the rest of this gesture, which then ends with the
  // release.
  m_longPress.cancel();
  change(event->position().x());
}

void CloudPlayerProgressSliderBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pressed || event->button() != Qt::LeftButton) return;
  event->accept();
  end();
}

}  // namespace vorna
