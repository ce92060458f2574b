#pragma once

#include <QPointer>
#include <chrono>
#include <functional>

#include "tulo/clock.h"

class QWidget;

namespace vexo {

// The opacity of an overlay control that fades in or out: it moves linearly
// to 1 (shown) or 0 (hidden) over 400 ms on the engine clock, from wherever
// it is when the direction changes. Engine thread.
class Fade {
 public:
  static constexpr std::chrono::milliseconds kDuration{400};
  // Frames of the fade, about 60 a second.
  static constexpr std::chrono::milliseconds kFrame{16};

  // `onStep` is told each new opacity while the fade runs.
  explicit Fade(bool shown, std::function<void(double opacity)> onStep = {});

  // Starts moving towards shown (1) or hidden (0); nothing when it already is.
  void setShown(bool shown);
  bool shown() const { return m_shown; }
  double opacity() const { return m_opacity; }
  bool running() const { return m_frames.isActive(); }

 private:
  void step();

  bool m_shown;
  double m_opacity;
  double m_from = 0;
  tulo::Clock::TimePoint m_start;
  std::function<void(double)> m_onStep;
  tulo::Timer m_frames;
};

// The opacity `elapsed` into a fade from `from` to `to`.
double fadeOpacity(double from, double to, std::chrono::milliseconds elapsed);

// Draws `widget` and its children at `opacity` (fully opaque without an
// effect).
void applyOpacity(QWidget* widget, double opacity);

}  // namespace vexo
