/*
 * Runs a linear opacity fade on a periodic timer and applies an opacity to a widget; setShown sets
 * the direction, and step reports each value through the callback.
 */
#include "vexo_video_plugin/component/widgets/fade.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>
#include <algorithm>

namespace vexo {

// Clamping holds the end value after late ticks: from 1 to 0, 100 ms gives 0.75 and 450 ms gives
// 0.
double fadeOpacity(double from, double to, std::chrono::milliseconds elapsed) {
  const double t =
      std::clamp(static_cast<double>(elapsed.count()) / Fade::kDuration.count(), 0.0, 1.0);
  return from + (to - from) * t;
}

Fade::Fade(bool shown, std::function<void(double)> onStep)
    : m_shown(shown), m_opacity(shown ? 1.0 : 0.0), m_onStep(std::move(onStep)) {}

void Fade::setShown(bool shown) {
  if (shown == m_shown) return;
  m_shown = shown;
  // Starting from the current opacity avoids a jump on reversal, though the way back still takes
  // the full 400 ms.
  m_from = m_opacity;
  m_start = tulo::clock().now();
  m_frames = tulo::Timer::periodic(kFrame, [this] { step(); });
}

void Fade::step() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - m_start);
  m_opacity = fadeOpacity(m_from, m_shown ? 1.0 : 0.0, elapsed);
  if (elapsed >= kDuration) m_frames.cancel();
  if (m_onStep) m_onStep(m_opacity);
}

void applyOpacity(QWidget* widget, double opacity) {
  if (!widget) return;
  if (opacity >= 1.0) {
    // Removing the effect, which Qt then deletes, spares opaque widgets the offscreen drawing.
    if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace vexo
