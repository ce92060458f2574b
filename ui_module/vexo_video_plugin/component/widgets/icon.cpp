/*
 * Draws tinted SVG icons from the resources and wraps one in a clickable button. Painting reloads
 * the SVG each time, while pictureLoaded keeps its first answer.
 */
#include "vexo_video_plugin/component/widgets/icon.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace vexo {

QString iconPath(const QString& name) {
  return ":/vexo_video_plugin/assets/images/" + name;
}

bool paintIcon(QPainter& painter, const QRectF& box, const QString& name, QColor tint) {
  QSvgRenderer svg(iconPath(name));
  if (!svg.isValid() || box.isEmpty()) return false;
  // Drawn on its own layer, so the tint colours the image and nothing below.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The layer is sized in device pixels to stay sharp: a 32 × 32 box at ratio 2 gets 64 × 64
  // pixels.
  QImage layer((box.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(0, 0), box.size()));
    // SourceIn keeps the image's alpha and replaces its colours with the tint.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), box.size()), tint);
  }
  painter.drawImage(box.topLeft(), layer);
  return true;
}

IconButton::IconButton(QString name, int size, std::function<void()> onPress, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_onPress(std::move(onPress)) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
}

bool IconButton::pictureLoaded() const {
  if (!m_loaded) m_loaded = QSvgRenderer(iconPath(m_name)).isValid();
  return *m_loaded;
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintIcon(painter, rect(), m_name);
}

void IconButton::mousePressEvent(QMouseEvent* event) {
  // Accepting the press keeps it from the parent and makes this widget receive the release.
  event->accept();
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Releasing outside the button cancels the click.
  if (rect().contains(event->position().toPoint()) && m_onPress) m_onPress();
}

}  // namespace vexo
