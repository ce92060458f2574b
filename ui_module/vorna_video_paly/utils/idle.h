#pragma once

#include "tulo/clock.h"

namespace vorna {

// Decides when the video screen's tool bars hide: while the video plays,
// 3 s after the last handled activity (activities are throttled to one per
// 150 ms). The result is the video slice's `hoverOff`, set through
// ToolbarShowAction only when it changes. The one tracker is useIdle(); its
// timer runs on the engine clock. UI event loop only.
class Idle {
 public:
  static constexpr std::chrono::milliseconds kHideAfter{3000};
  static constexpr std::int64_t kThrottleMs = 150;

  // A user activity.
  void onEvent();
  // Keeps the bars while the user works in a panel: no hide timer runs.
  void holdOn();
  // true: hide the bars if the video plays; false: show them.
  void setHoverOff(bool hoverOff);

  bool hoverOff() const { return m_hoverOff; }
  bool timerActive() const { return m_timer.isActive(); }

 private:
  bool m_hoverOff = true;
  tulo::Timer m_timer;
};

// The module's idle tracker.
Idle& useIdle();

}  // namespace vorna
