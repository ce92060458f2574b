/*
 * Draws a picture into an off-screen image and copies that to the widget. The source's suffix,
 * compared without case, picks between the SVG renderer and QImage, both for drawing and for the
 * load check. Each paint calls render, which reads the source again; only the load check's result
 * is kept.
 */
#include "vorna_video_paly/component/image_widget.h"

#include <QPainter>
#include <QSvgRenderer>

namespace vorna {

bool sourceLoads(const QString& source) {
  if (source.endsWith(".svg", Qt::CaseInsensitive)) return QSvgRenderer(source).isValid();
  return !QImage(source).isNull();
}

ImageWidget::ImageWidget(int width, int height, QString source, std::optional<QColor> tint,
                         QWidget* parent)
    : QWidget(parent), m_width(width), m_height(height), m_source(std::move(source)), m_tint(tint) {
  setFixedSize(width, height);
  setAttribute(Qt::WA_TranslucentBackground);
}

QImage ImageWidget::render() const {
  QImage image(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, m_width, m_height);
  if (m_source.endsWith(".svg", Qt::CaseInsensitive)) {
    QSvgRenderer svg(m_source);
    // Cover: the larger scale fills the box, the rest is cropped.
    QSizeF size = svg.defaultSize().isEmpty() ? box.size() : QSizeF(svg.defaultSize());
    // A 20 × 10 drawing in a 40 × 40 box grows to 80 × 40 and, once centred, loses 20 pixels on
    // each side.
    size.scale(box.size(), Qt::KeepAspectRatioByExpanding);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(box.center());
    if (layoutDirection() == Qt::RightToLeft) {
      // Together with the negative scale this maps x to width − x, so the mirrored picture stays
      // inside the box.
      painter.translate(m_width, 0);
      painter.scale(-1, 1);
    }
    svg.render(&painter, target);
    if (m_tint) {
      painter.resetTransform();
      // SourceIn keeps the alpha already drawn and replaces the colour, so the tint fills the
      // shape and leaves transparent pixels clear.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(box, *m_tint);
    }
  } else {
    painter.drawImage(box, QImage(m_source));
  }
  return image;
}

void ImageWidget::setTint(std::optional<QColor> tint) {
  if (tint == m_tint) return;
  m_tint = tint;
  update();
}

bool ImageWidget::pictureLoaded() const {
  // A failed load is remembered too, so the source is not tried again here.
  if (!m_loaded) m_loaded = sourceLoads(m_source);
  return *m_loaded;
}

void ImageWidget::paintEvent(QPaintEvent*) {
  QPainter(this).drawImage(0, 0, render());
}

}  // namespace vorna
