#pragma once

#include <QImage>
#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace vorna {

// The translucent rounded background of the floating panels: a 0x1F2026
// fill at 80 %, an optional 0.5 px inner border (white at 15 %), and with
// blur on, what lies behind the panel blurred (Gaussian, sigma 10, edges
// clamped) under the content. The content is a child laid over it. UI
// event loop only.
class FrostedGlass : public QWidget {
 public:
  struct Corners {
    double topLeft, topRight, bottomRight, bottomLeft;
  };

  FrostedGlass(QWidget* content, double radius, bool border, bool blur,
               std::optional<Corners> corners = std::nullopt, QWidget* parent = nullptr);

  // Takes what lies behind the panel again (after the window changed).
  void updateBackdrop();
  const QImage& backdrop() const { return m_backdrop; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPainterPath shape() const;

  QWidget* m_content;
  double m_radius;
  bool m_border;
  bool m_blur;
  std::optional<Corners> m_corners;
  QImage m_backdrop;
  bool m_grabbing = false;
};

// A Gaussian blur of `image` with `sigma` in both directions, edges clamped.
QImage gaussianBlur(const QImage& image, double sigma);

}  // namespace vorna
