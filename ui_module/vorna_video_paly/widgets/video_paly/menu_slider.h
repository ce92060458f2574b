#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "vorna_video_paly/component/look.h"

namespace vorna {

// How a continuous menu slider looks and where its track lies. A vertical
// slider is a horizontal one turned a quarter turn counter-clockwise: its
// minimum is at the bottom. Plain value.
struct MenuSliderStyle {
  Qt::Orientation orientation = Qt::Horizontal;
  double length = 100;    // of the track, which has no inset at its ends
  double inset = 0;       // space before and after the track, along it
  double thickness = 20;  // of the slider's box, across the track
  double min = 0;
  double max = 1;
  double trackHeight = 4;
  QColor active{};
  QColor inactive{};
  double thumbRadius = 7;
  QColor overlay = look::kShadeThumb;  // round the thumb while it is held
  double overlayRadius = 7;

  // The slider's box.
  QSizeF size() const;
  // The track in the box.
  QRectF track() const;
  // The value's share of the range, 0 to 1.
  double fraction(double value) const;
  // The thumb's centre at `value` (clamped to the range).
  QPointF thumbCentre(double value) const;
  // The part of the track from the minimum up to `value`.
  QRectF activeTrack(double value) const;
  // The value under `point` of the box, clamped to the range.
  double valueAt(QPointF point) const;
};

// A continuous slider of the control-bar menus, painted from its style: a
// press starts a change at the pointer, moves change the value, the release
// ends it. While the pointer is over it, it holds the keyboard focus. UI
// event loop only.
class MenuSlider : public QWidget {
 public:
  explicit MenuSlider(MenuSliderStyle style, QWidget* parent = nullptr);

  const MenuSliderStyle& style() const { return m_style; }
  double value() const { return m_value; }
  // Sets the shown value (clamped) without telling anyone.
  void setValue(double value);
  bool dragging() const { return m_dragging; }

  std::function<void(double)> onChangeStart;
  std::function<void(double)> onChanged;
  std::function<void(double)> onChangeEnd;
  // The wheel over the slider: the vertical angle delta in Qt's sign
  // (positive when the wheel turns away from the user).
  std::function<void(int)> onWheel;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void change(QPointF at);

  MenuSliderStyle m_style;
  double m_value = 0;
  bool m_dragging = false;
};

}  // namespace vorna
