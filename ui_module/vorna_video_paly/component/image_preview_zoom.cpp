/*
 * Computes view matrices without keeping any state: each function takes the current matrix or
 * sizes and returns a new value. fitPreview gives the display size and the scale limits, which
 * zoomAround takes as arguments; the two button steps take no limits. Matrices are composed left
 * to right, so a factor placed before the current matrix acts in scene coordinates.
 */
#include "vorna_video_paly/component/image_preview_zoom.h"

#include <algorithm>
#include <cmath>

namespace vorna::image_preview {
namespace {

// Maps a window point back to the scene under it.
QPointF sceneAt(const QTransform& matrix, QPointF point) {
  return matrix.inverted().map(point);
}

}  // namespace

QSizeF imageArea(QSizeF window) {
  return {window.width() - kAreaWidthMargin, window.height() - kAreaHeightMargin};
}

// In a 1340 × 884 window the area is 1000 × 800. A 2000 × 1000 image has aspect 2, above 1.25, so
// the width decides and the display size is 1000 × 500. The maximum scale is then max(1.34, 1.768,
// 5) = 5 and the minimum min(0.746, 0.566) = 0.566. An empty image, area or window returns the
// defaults, which avoids dividing by zero.
PreviewFit fitPreview(QSizeF image, QSizeF window) {
  PreviewFit fit;
  const QSizeF area = imageArea(window);
  if (image.isEmpty() || area.isEmpty() || window.isEmpty()) return fit;
  const double aspect = image.width() / image.height();
  if (aspect > area.width() / area.height()) {
    fit.display = {area.width(), area.width() / aspect};
  } else {
    fit.display = {area.height() * aspect, area.height()};
  }
  fit.maxScale = std::max(
      {window.width() / fit.display.width(), window.height() / fit.display.height(), kMinMaxScale});
  fit.minScale =
      std::min(fit.display.width() / window.width(), fit.display.height() / window.height());
  return fit;
}

double maxAxisScale(const QTransform& matrix) {
  return std::max(std::hypot(matrix.m11(), matrix.m12()), std::hypot(matrix.m21(), matrix.m22()));
}

QTransform zoomIn(const QTransform& matrix, QSizeF window) {
  // The window centre against the centre of the window scaled by the step.
  const QPointF shift = QPointF(window.width(), window.height()) / 2 -
                        QPointF(window.width(), window.height()) * kZoomStep / 2;
  // QTransform composes left to right: the scale acts first, then the
  // translation, then the current matrix.
  return QTransform::fromScale(kZoomStep, kZoomStep) *
         QTransform::fromTranslate(shift.x(), shift.y()) * matrix;
}

QTransform zoomOut(const QTransform& matrix, QSizeF window) {
  // Returning the identity drops the translation as well as the scale, so the last step also
  // recentres the view.
  if (maxAxisScale(matrix) <= kZoomStep) return {};
  const QPointF centre(window.width() / 2, window.height() / 2);
  const QPointF before = sceneAt(matrix, centre);
  const QTransform scaled = QTransform::fromScale(1 / kZoomStep, 1 / kZoomStep) * matrix;
  const QPointF after = sceneAt(scaled, centre);
  // Moves the scene point that was under the centre to where the scaled matrix needs it. At scale
  // 2, with no offset and a width of 1000, the centre shows scene x 250; after the step it would
  // show 275, so the shift is 25.
  const QPointF shift = after - before;
  return QTransform::fromTranslate(shift.x(), shift.y()) * scaled;
}

QTransform zoomAround(const QTransform& matrix, QPointF viewportPoint, double factor,
                      double minScale, double maxScale) {
  const double current = maxAxisScale(matrix);
  if (current <= 0) return matrix;
  // The total is clamped, not the step: at scale 4 with factor 1.5 and maximum 5, the step shrinks
  // to 1.25.
  const double target = std::clamp(current * factor, minScale, maxScale);
  const double step = target / current;
  const QPointF scene = sceneAt(matrix, viewportPoint);
  return QTransform::fromTranslate(-scene.x(), -scene.y()) * QTransform::fromScale(step, step) *
         QTransform::fromTranslate(scene.x(), scene.y()) * matrix;
}

QTransform keepCovering(const QTransform& matrix, QSizeF box) {
  // One axis: the box [0, extent] is shown at [offset, offset + scale * extent].
  const auto axis = [](double offset, double scale, double extent) {
    // For an extent of 1000, scale 2 shows 2000 and allows offsets from -1000 to 0, while scale
    // 0.5 shows 500 and allows 0 to 500.
    const double shown = scale * extent;
    return shown >= extent ? std::clamp(offset, extent - shown, 0.0)
                           : std::clamp(offset, 0.0, extent - shown);
  };
  return QTransform(matrix.m11(), matrix.m12(), matrix.m21(), matrix.m22(),
                    axis(matrix.dx(), matrix.m11(), box.width()),
                    axis(matrix.dy(), matrix.m22(), box.height()));
}

}  // namespace vorna::image_preview
