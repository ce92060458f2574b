/*
 * Draws a picture rotated about the widget's centre by the current animation value. Showing the
 * widget creates the repeating animation, whose callback asks for a repaint; paintEvent() then
 * reads the angle through turn(). Hiding the widget destroys the animation, and the angle is 0
 * without one.
 */
#include "vorna_video_paly/component/rotate_loading_image.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <chrono>
#include <cmath>

#include "vorna_video_paly/component/engine_animation.h"

namespace vorna {

RotateLoadingImage::RotateLoadingImage(QString image, int duration, QWidget* parent)
    : QWidget(parent), m_image(std::move(image)), m_duration(duration) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

RotateLoadingImage::~RotateLoadingImage() = default;

double RotateLoadingImage::turn() const {
  if (!m_animation) return 0;
  const double value = m_animation->value();
  // Keeps only the fraction, so a value of exactly 1 draws as 0 and the range stays below one full
  // turn.
  return value - std::floor(value);
}

bool RotateLoadingImage::isAnimating() const {
  return m_animation && m_animation->isAnimating();
}

void RotateLoadingImage::showEvent(QShowEvent*) {
  // A further show event must not restart a turn that is already running.
  if (m_animation) return;
  m_animation = std::make_unique<EngineAnimation>(std::chrono::milliseconds(m_duration),
                                                  [this] { update(); });
  m_animation->repeat();
}

void RotateLoadingImage::hideEvent(QHideEvent*) {
  // The turn is released with the view; showing it again starts afresh.
  m_animation.reset();
}

void RotateLoadingImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre = QRectF(rect()).center();
  // Moving the origin to the centre and back makes the rotation pivot there instead of at the top
  // left corner.
  painter.translate(centre);
  painter.rotate(turn() * 360.0);
  painter.translate(-centre);
  if (m_image.endsWith(".svg", Qt::CaseInsensitive)) {
    QSvgRenderer svg(m_image);
    QSizeF size = svg.defaultSize();
    // Fits the picture inside the widget without distortion: 48 by 24 in a 24 by 24 widget becomes
    // 24 by 12.
    size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    svg.render(&painter, QRectF(centre - QPointF(size.width(), size.height()) / 2, size));
    return;
  }
  const QImage picture(m_image);
  // A picture that cannot be loaded leaves the widget empty.
  if (picture.isNull()) return;
  QSizeF size = picture.size();
  size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  painter.drawImage(QRectF(centre - QPointF(size.width(), size.height()) / 2, size), picture);
}

}  // namespace vorna
