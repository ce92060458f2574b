#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>

#include "vorna_video_paly/component/look.h"

class QPainter;

namespace vorna {

namespace internal {

// Draws the ring: d = the smaller side of the area, on the square (0, 0, d, d)
// the full circle in the ring colour, then the arc from the start angle over
// the sweep in the arc colour, both with rounded ends.
struct LoadingInsidePainter {
  static constexpr double kSweepAngle = 0.9424777960769379;

  double startAngle = 0;
  double sweepAngle = kSweepAngle;
  double strokeWidth = 6.0;
  QColor arcColour = look::kText;
  QColor ringColour;

  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const LoadingInsidePainter& old) const;
};

class LoadingState;

}  // namespace internal

// The spinning ring with a caption under it, shown while the player buffers
// or starts. Hidden, it draws nothing, takes no room and its rotation stands
// still. The rotation runs on the engine clock. UI event loop only.
class Loading : public QWidget {
 public:
  struct Config {
    QColor foreground = look::kText;
    QColor background = look::kGreyRing;
    std::chrono::milliseconds period{1200};
    double strokeWidth = 6.0;
    bool visible = false;
    QString text;
  };
  static constexpr int kRingSize = 40;

  explicit Loading(Config config, QWidget* parent = nullptr);
  ~Loading() override;

  // A rebuild with a new configuration: hidden → visible starts the rotation,
  // visible → hidden stops it.
  void setConfig(Config config);
  const Config& config() const { return m_config; }

  bool isAnimating() const;
  // The ring's start angle now (radians).
  double startAngle() const;
  QWidget* ring() const { return m_ring; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  Config m_config;
  std::unique_ptr<internal::LoadingState> m_state;
  QWidget* m_ring = nullptr;
  QWidget* m_caption = nullptr;
};

}  // namespace vorna
