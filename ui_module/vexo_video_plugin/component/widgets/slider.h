#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

#include "tulo/clock.h"

namespace vexo {

// The seek bar's colours (ARGB); the buffered one is never drawn.
struct SliderColors {
  QRgb track = 0x3FFFFFFF;
  QRgb thumb = 0xFFFFFFFF;
  QRgb buffered = 0x66323264;
  QRgb played = 0xFF0000FF;
  friend bool operator==(const SliderColors&, const SliderColors&) = default;
};

// Where the seek bar's parts lie on a canvas of w × h at a progress
// fraction: the track, the played part, the thumb centre and the radii.
struct SliderGeometry {
  QRectF track;
  QRectF played;
  double cornerRadius = 0;
  QPointF thumbCentre;
  double haloRadius = 0;
  double thumbRadius = 0;
  // The halo is white at alpha 1 of 255.
  static constexpr int kHaloAlpha = 1;
};
SliderGeometry sliderGeometry(double w, double h, double progress, bool dragging);

// The value at position x of a slider box W wide (2 of margin each side).
double sliderValueAt(double x, double W, double maximum);

// The seek bar: a thin track with the played part and a round thumb. Every
// press reports a drag down (the change callback with the value under the
// pointer); a horizontal drag reports each new value; the release of a drag
// or a tap reports the final value to the change-end callback. A long press
// or a vertical drag ends without it. Engine thread.
class ProgressSliderBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMargin = 2.0;
  using Callback = std::function<void(double value)>;

  ProgressSliderBar(double value, double maximum, Callback onChanged, Callback onChangeEnd,
                    QWidget* parent = nullptr);

  // The owner's rebuild with a new value; the drag state stays.
  void setValue(double value, double maximum);
  double value() const { return m_value; }
  double maximum() const { return m_maximum; }
  bool dragging() const { return m_dragging; }
  std::optional<double> dragValue() const { return m_dragValue; }
  // The painting geometry for the current size (canvas inside the margins).
  SliderGeometry geometry() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Gesture { none, pressed, horizontal, other, longPress };
  double valueAt(double x) const { return sliderValueAt(x, width(), m_maximum); }

  double m_value;
  double m_maximum;
  Callback m_onChanged;
  Callback m_onChangeEnd;
  bool m_dragging = false;
  std::optional<double> m_dragValue;
  Gesture m_gesture = Gesture::none;
  QPointF m_pressAt;
  tulo::Timer m_longPress;
};

}  // namespace vexo
