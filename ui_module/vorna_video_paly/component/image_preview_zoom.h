#pragma once

#include <QPointF>
#include <QSizeF>
#include <QTransform>

// The image viewer's geometry: how a decoded image fits the image area, the
// zoom limits, and the zoom buttons' steps on the view's matrix (scale and
// translation only, in window coordinates).
namespace vorna::image_preview {

inline constexpr double kZoomStep = 1.1;
inline constexpr double kMinMaxScale = 5.0;
// The image area is the window less these margins.
inline constexpr double kAreaWidthMargin = 340;
inline constexpr double kAreaHeightMargin = 84;

struct PreviewFit {
  QSizeF display;
  double minScale = 1;
  double maxScale = kMinMaxScale;
};

// The image area (W × H) of a window.
QSizeF imageArea(QSizeF window);
// The display size of an `image` fitted inside the window's image area, and
// the view's scale limits.
PreviewFit fitPreview(QSizeF image, QSizeF window);
// The larger of the matrix's two axis scales.
double maxAxisScale(const QTransform& matrix);
// One zoom-in step: translated by −0.05 × the window size, then scaled 1.1.
QTransform zoomIn(const QTransform& matrix, QSizeF window);
// One zoom-out step: the identity at or below 1.1, else scaled by 1 / 1.1
// keeping the scene point under the window centre in place.
QTransform zoomOut(const QTransform& matrix, QSizeF window);
// Wheel zoom by `factor` around `viewportPoint`, the total scale kept
// within the limits.
QTransform zoomAround(const QTransform& matrix, QPointF viewportPoint, double factor,
                      double minScale, double maxScale);

// The matrix moved as little as needed for the box of `box`'s size that the
// image is centred in to cover the view again (the view and the box have the
// same size); a box zoomed smaller than the view stays inside it. A drag or
// the wheel cannot take the image off the screen.
QTransform keepCovering(const QTransform& matrix, QSizeF box);

}  // namespace vorna::image_preview
