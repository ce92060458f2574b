#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

#include "vorna_video_paly/component/look.h"

namespace vorna {

// The look shared by the toolbar's parts. UI event loop only.
namespace toolbar_style {

// A read-out of the toolbar (times, speed): 12 px text that takes no
// pointer input.
inline void setReadout(QWidget& widget) {
  widget.setAttribute(Qt::WA_TransparentForMouseEvents);
  widget.setFont(look::font(12));
}

// Fills `box` with black at 50 % and rounded corners.
inline void paintShade(QPainter& painter, const QRectF& box, double radius) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::kShadeHalf);
  painter.drawRoundedRect(box, radius, radius);
}

}  // namespace toolbar_style
}  // namespace vorna
