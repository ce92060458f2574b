#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vorna {

// The slider track without end insets, shared by the progress bar and the
// menu sliders: the track spans the whole slider box, is centred
// vertically, and both its parts have rounded ends with the played part no
// taller than the rest. Plain functions; any thread (painting on the UI
// event loop).
struct FullWidthTrackShape {
  // The track rectangle in the slider box `box`, `trackHeight` high.
  static QRectF getPreferredRect(const QRectF& box, double trackHeight);
  // Paints the track: the part left of `thumbX` in `active`, the rest in
  // `inactive`.
  static void paint(QPainter& painter, const QRectF& track, double thumbX, const QColor& active,
                    const QColor& inactive);
};

}  // namespace vorna
