/*
 * Paints a translucent rounded panel over a blurred picture of the window behind it. Showing the
 * panel, or resizing it while visible, grabs the window area under it, blurs that picture and
 * keeps it; painting then only draws the stored picture, the fill and the edge. A flag is up while
 * the grab runs, so that the panel neither paints itself into the picture nor starts another grab.
 */
#include "vorna_video_paly/component/frosted_glass.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "vorna_video_paly/component/look.h"

namespace vorna {
namespace {

constexpr double kFillOpacity = 0.8;
constexpr double kBorderWidth = 0.5;
constexpr double kBorderOpacity = 0.15;
constexpr double kBlurSigma = 10.0;

// The weights reach three sigmas to each side and are divided by their sum, so a flat colour keeps
// its value. Sigma 10 gives radius 30 and 61 entries; blurPass gets the radius back as 61 / 2 =
// 30.
std::vector<double> kernelFor(double sigma) {
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
    sum += kernel[i + radius];
  }
  for (double& k : kernel) k /= sum;
  return kernel;
}

// One pass along rows (horizontal) or columns.
QImage blurPass(const QImage& source, const std::vector<double>& kernel, bool horizontal) {
  const int radius = static_cast<int>(kernel.size() / 2);
  QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
  const int w = source.width(), h = source.height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int i = -radius; i <= radius; ++i) {
        // Past an edge the border pixel is repeated: at x = 0 with i = -5 column 0 is read. The
        // full weight is still used there, so edges do not fade.
        const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
        const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
        const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx];
        const double k = kernel[i + radius];
        r += qRed(p) * k;
        g += qGreen(p) * k;
        b += qBlue(p) * k;
        a += qAlpha(p) * k;
      }
      reinterpret_cast<QRgb*>(out.scanLine(y))[x] =
          qRgba(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                static_cast<int>(std::lround(b)), static_cast<int>(std::lround(a)));
    }
  }
  return out;
}

}  // namespace

QImage gaussianBlur(const QImage& image, double sigma) {
  if (image.isNull()) return image;
  const auto kernel = kernelFor(sigma);
  // Premultiplied colour can be averaged with the same weights as alpha, without transparent
  // pixels tinting their neighbours. blurPass also relies on 32-bit pixels when it reads scan
  // lines as QRgb.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // A Gaussian splits into a row pass and a column pass: for sigma 10 that is 2 × 61 samples a
  // pixel instead of 61 × 61 = 3721.
  return blurPass(blurPass(source, kernel, true), kernel, false);
}

FrostedGlass::FrostedGlass(QWidget* content, double radius, bool border, bool blur,
                           std::optional<Corners> corners, QWidget* parent)
    : QWidget(parent),
      m_content(content),
      m_radius(radius),
      m_border(border),
      m_blur(blur),
      m_corners(corners) {
  setAttribute(Qt::WA_TranslucentBackground);
  if (m_content) m_content->setParent(this);
}

QPainterPath FrostedGlass::shape() const {
  const QRectF r = rect();
  // Explicit corners replace m_radius for the whole outline. The path then runs clockwise; each
  // arc's box is two radii wide, and the sweep is -90 because Qt counts angles counter-clockwise.
  const Corners c = m_corners.value_or(Corners{m_radius, m_radius, m_radius, m_radius});
  QPainterPath path;
  path.moveTo(r.left() + c.topLeft, r.top());
  path.lineTo(r.right() - c.topRight, r.top());
  path.arcTo(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight, 90, -90);
  path.lineTo(r.right(), r.bottom() - c.bottomRight);
  path.arcTo(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
             2 * c.bottomRight, 0, -90);
  path.lineTo(r.left() + c.bottomLeft, r.bottom());
  path.arcTo(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft, 270, -90);
  path.lineTo(r.left(), r.top() + c.topLeft);
  path.arcTo(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft, 180, -90);
  path.closeSubpath();
  return path;
}

void FrostedGlass::updateBackdrop() {
  // Taking the picture delivers this panel's pending resize, which asks
  // for the backdrop again.
  if (m_grabbing) return;
  // Dropped before the checks, so a panel that cannot take a new picture does not keep an outdated
  // one.
  m_backdrop = QImage();
  QWidget* window = this->window();
  if (!m_blur || window == this || size().isEmpty()) return;
  // What lies behind: the window drawn without this panel.
  m_grabbing = true;
  const QRect area(mapTo(window, QPoint(0, 0)), size());
  const QImage behind = window->grab(area).toImage();
  m_grabbing = false;
  m_backdrop = gaussianBlur(behind, kBlurSigma);
  update();
}

void FrostedGlass::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateBackdrop();
}

void FrostedGlass::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_content) m_content->setGeometry(rect());
  // A hidden panel skips the costly grab; showEvent takes the picture when it appears.
  if (isVisible()) updateBackdrop();
}

void FrostedGlass::paintEvent(QPaintEvent*) {
  if (m_grabbing) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = shape();
  painter.setClipPath(path);
  if (m_blur && !m_backdrop.isNull()) painter.drawImage(rect(), m_backdrop);
  QColor fill = look::kPanel;
  fill.setAlphaF(kFillOpacity);
  painter.fillPath(path, fill);
  // Inside the edge: the stroke centred half its width within.
  QColor edge = look::kText;
  edge.setAlphaF(m_border ? kBorderOpacity : 0.0);
  QPen pen(edge, kBorderWidth);
  painter.setPen(pen);
  const double inset = kBorderWidth / 2;
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                          std::max(0.0, m_radius - inset), std::max(0.0, m_radius - inset));
}

}  // namespace vorna
