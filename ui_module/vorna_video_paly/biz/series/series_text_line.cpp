/*
 * Paints one line of text straight onto the widget, or through an off-screen image when its end
 * has to fade out.
 */
#include "vorna_video_paly/biz/series/series_text_line.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "vorna_video_paly/component/look.h"

namespace vorna::internal {

TextLine::TextLine(QFont font, QColor colour, QWidget* parent)
    : QWidget(parent), m_font(font), m_colour(colour) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextLine::setText(QString text) {
  m_text = std::move(text);
  update();
}

double TextLine::textWidth() const {
  return QFontMetricsF(m_font).horizontalAdvance(m_text);
}

void TextLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(m_font);
  painter.setPen(m_colour);
  if (!fadeOverflow || textWidth() <= width()) {
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    return;
  }
  // The fade rewrites alpha, so it works on a transparent image instead of the widget's own
  // pixels, at device resolution to stay sharp.
  QImage line(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  line.setDevicePixelRatio(devicePixelRatioF());
  line.fill(Qt::transparent);
  {
    QPainter text(&line);
    text.setFont(m_font);
    text.setPen(m_colour);
    text.drawText(QRect(0, 0, width() * 4, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    // Keeps the text already drawn and scales its alpha by the gradient's. At width 200 the text
    // is full up to x = 176 and gone at 200.
    text.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient fade(width() - 24, 0, width(), 0);
    fade.setColorAt(0, look::kBlack);
    fade.setColorAt(1, Qt::transparent);
    text.fillRect(QRectF(width() - 24, 0, 24, height()), fade);
  }
  painter.drawImage(0, 0, line);
}

}  // namespace vorna::internal
