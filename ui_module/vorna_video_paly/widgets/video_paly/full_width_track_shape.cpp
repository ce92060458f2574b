/*
 * Lays a slider track over the full width of its box and paints it as two rounded bars that meet
 * at the thumb.
 */
#include "vorna_video_paly/widgets/video_paly/full_width_track_shape.h"

#include <QPainter>
#include <algorithm>

namespace vorna {

QRectF FullWidthTrackShape::getPreferredRect(const QRectF& box, double trackHeight) {
  const double top = box.top() + (box.height() - trackHeight) / 2;
  return {box.left(), top, box.width(), trackHeight};
}

void FullWidthTrackShape::paint(QPainter& painter, const QRectF& track, double thumbX,
                                const QColor& active, const QColor& inactive) {
  const double radius = track.height() / 2;
  // A thumb beyond the track is held at the nearer end, so neither part gets a negative width; at
  // an end, one part is zero wide.
  const double split = std::clamp(thumbX, track.left(), track.right());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(inactive);
  painter.drawRoundedRect(QRectF(split, track.top(), track.right() - split, track.height()), radius,
                          radius);
  painter.setBrush(active);
  painter.drawRoundedRect(QRectF(track.left(), track.top(), split - track.left(), track.height()),
                          radius, radius);
  painter.restore();
}

}  // namespace vorna
