#pragma once

#include <QSizeF>
#include <functional>
#include <memory>

#include "vexo_video_plugin/component/widgets/pointer_tracker.h"

class QMouseEvent;

namespace vexo {

enum class SlideType { progress, brightness, volume };

// Recognises the drags on the player: a vertical drag on the right half
// changes the system volume, on the left half the screen brightness, and a
// horizontal drag picks a share of the duration. Each drag is one kind until
// its release. Volume and brightness are read from the player platform at
// the first vertical drag and kept from then on. Engine thread.
class VideoGestureWrapper {
 public:
  struct Callbacks {
    std::function<void(double)> onProgress;
    std::function<void(double)> onBrightness;
    std::function<void(double)> onVolume;
    std::function<void()> onHorizontalStart;
    std::function<void()> onVerticalStart;
    std::function<void()> onHorizontalEnd;
    std::function<void()> onVerticalEnd;
  };

  explicit VideoGestureWrapper(Callbacks callbacks);
  ~VideoGestureWrapper();

  // A mouse event on an area of `size`; whether it was taken.
  bool pointerEvent(QMouseEvent* event, QSizeF size);

  double progress() const { return m_progress; }
  double volume() const { return m_volume; }
  double brightness() const { return m_brightness; }

 private:
  void verticalStart(double x, QSizeF size);
  void verticalUpdate(double dy, QSizeF size);
  void verticalEnd();

  Callbacks m_callbacks;
  PointerTracker m_tracker;
  double m_progress = 0.0;
  double m_volume = -1.0;
  double m_brightness = -1.0;
  bool m_rightHalf = false;
  // A vertical drag waits for the platform's levels before it changes them.
  bool m_verticalReady = false;
  bool m_vertical = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The gesture panel's time: none without a duration, "-: negtive" below
// zero, else mm:ss, with h: in front from an hour on (65 s → "01:05",
// 3725 s → "1:02:05").
std::string gestureTimeText(std::optional<std::int64_t> seconds);

}  // namespace vexo
