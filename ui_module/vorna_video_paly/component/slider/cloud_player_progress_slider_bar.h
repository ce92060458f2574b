#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "tulo/clock.h"
#include "vexo_video_plugin/component/extend/video_progress_style.h"
#include "vorna_video_paly/component/look.h"

namespace vorna {

class EngineAnimation;

// The colours of the slider: the bar paints the first (played part at rest),
// the fourth (track) and the sixth (played part during a gesture).
struct PlayerSliderColors {
  std::array<QRgb, 6> colors{look::audio::kPlayed.rgba(), look::audio::kThumbShadow.rgba(),
                             look::kText.rgba(),          look::audio::kTrack.rgba(),
                             look::kText.rgba(),          look::audio::kAccent.rgba()};
  QColor played() const { return QColor::fromRgba(colors[0]); }
  QColor track() const { return QColor::fromRgba(colors[3]); }
  QColor dragging() const { return QColor::fromRgba(colors[5]); }
};

// The geometry of the slider, in logical pixels.
namespace progress_bar_geometry {
inline constexpr int kHeight = 20;
inline constexpr int kTrackHeight = 6;
inline constexpr int kThumbSize = 16;
// The played share: value over max (over 10 when max is not positive).
double progress(double value, double max);
// The thumb's left edge in a bar `width` wide.
double thumbLeft(double value, double max, double width);
// Half the track's thickness for a strip `height` high.
double halfThickness(double height);
// Where the played part ends on a strip `width` wide.
double playedRight(double progress, double width);
// The value under `x` in a box `width` wide, clamped to the ends.
double valueAt(double x, double width, double max);
}  // namespace progress_bar_geometry

// A self-drawn progress bar with a round thumb (`CloudPlayerProgressSliderBar`)
// that turns into a spinning loading ring while buffering. A press reports
// the start with the old value and a change at the pressed point, moves
// report changes, the release (or a long press, at the pressed point)
// reports the end; seeking is the owner's job. The spin and the long press
// run on the engine clock. UI event loop only.
class CloudPlayerProgressSliderBar : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kSpin{1000};

  struct Config {
    double value = 0;
    double max = 0;
    std::function<void(double)> onChanged;
    std::function<void(double)> onChangeStart;
    std::function<void(double)> onChangeEnd;
    bool isBuffering = false;
    vexo::VideoProgressStyle progressStyle;
    PlayerSliderColors colors;
  };

  explicit CloudPlayerProgressSliderBar(Config config, QWidget* parent = nullptr);
  ~CloudPlayerProgressSliderBar() override;

  // An owner rebuild: takes the new configuration, starting or stopping the
  // loading spin.
  void setConfig(Config config);
  const Config& config() const { return m_config; }
  bool isDragging() const { return m_isDragging; }
  // The spin in turns, 0 to 1, and whether it runs.
  double spin() const;
  bool spinning() const;
  // The thumb's box in the bar.
  QRectF thumbRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void change(double x);
  void end();

  Config m_config;
  bool m_isDragging = false;
  bool m_pressed = false;
  double m_dragValue = 0;
  QImage m_loading;
  std::unique_ptr<EngineAnimation> m_loadingAnimateController;
  tulo::Timer m_longPress;
};

}  // namespace vorna
