/*
 * Turns mouse events into changes of values kept between 0 and 1: the tracker settles whether a
 * drag is horizontal or vertical, and later moves feed their deltas into the matching value.
 * Horizontal moves report progress at once, while vertical ones go through the player platform in
 * coroutines and report after it has answered. Those coroutines can outlive the wrapper, so they
 * hold a weak reference to its alive flag and check it after each wait, before touching a member
 * or a callback.
 */
#include "vexo_video_plugin/component/gesture/gesture_wrapper.h"

#include <fmt/format.h>

#include <QMouseEvent>
#include <algorithm>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/channel/video_player_platform.h"

namespace vexo {
namespace {

double limited(double value) {
  if (value >= 1.0) return 1.0;
  if (value <= 0.0) return 0.0;
  return value;
}

// Fills in only the levels still at -1.0, the mark for not read yet. The pointers lead into the
// wrapper, so each write comes after the alive check; with both levels known nothing is awaited
// and `then` runs straight on.
QCoro::Task<> readLevels(double* volume, double* brightness, std::weak_ptr<bool> alive,
                         std::function<void()> then) {
  auto& platform = VideoPlayerPlatform::instance();
  if (*volume == -1.0) {
    const double read = co_await platform.getCurrentVolumePercent();
    if (alive.expired()) co_return;
    *volume = read;
  }
  if (*brightness == -1.0) {
    const double read = co_await platform.getWinCurrentBrightness();
    if (alive.expired()) co_return;
    *brightness = read;
  }
  then();
}

QCoro::Task<> setLevel(bool volume, double value, std::weak_ptr<bool> alive,
                       std::function<void(double)> then) {
  auto& platform = VideoPlayerPlatform::instance();
  if (volume)
    co_await platform.setSystemVolume(value);
  else
    co_await platform.setBrightness(value);
  if (!alive.expired() && then) then(value);
}

}  // namespace

VideoGestureWrapper::VideoGestureWrapper(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

VideoGestureWrapper::~VideoGestureWrapper() = default;

bool VideoGestureWrapper::pointerEvent(QMouseEvent* event, QSizeF size) {
  using Kind = PointerTracker::Kind;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (event->button() != Qt::LeftButton) return false;
      m_tracker.press(event->position());
      return true;
    case QEvent::MouseMove: {
      const Kind before = m_tracker.kind();
      const Kind now = m_tracker.move(event->position());
      // The move that settles the direction only starts the drag; its own delta is not applied.
      if (before == Kind::pressed && now == Kind::horizontal) {
        if (m_callbacks.onHorizontalStart) m_callbacks.onHorizontalStart();
      } else if (before == Kind::pressed && now == Kind::vertical) {
        verticalStart(m_tracker.pressedAt().x(), size);
      } else if (now == Kind::horizontal && size.width() > 0) {
        // Doubling makes half the width cover the whole range: 20 px on a 400 px wide area adds
        // 0.1. The value carries over from one drag to the next.
        m_progress = limited(m_progress + m_tracker.lastDelta().x() * 2.0 / size.width());
        if (m_callbacks.onProgress) m_callbacks.onProgress(m_progress);
      } else if (now == Kind::vertical) {
        verticalUpdate(m_tracker.lastDelta().y(), size);
      }
      return before != Kind::none;
    }
    case QEvent::MouseButtonRelease: {
      if (event->button() != Qt::LeftButton) return false;
      const Kind kind = m_tracker.release();
      if (kind == Kind::horizontal) {
        if (m_callbacks.onHorizontalEnd) m_callbacks.onHorizontalEnd();
      } else if (kind == Kind::vertical) {
        verticalEnd();
      }
      return kind != Kind::none;
    }
    default:
      return false;
  }
}

void VideoGestureWrapper::verticalStart(double x, QSizeF size) {
  m_rightHalf = x >= size.width() / 2;
  m_vertical = true;
  m_verticalReady = false;
  tulo::spawn(readLevels(&m_volume, &m_brightness, m_alive, [this] {
    // The read may finish after the release; with no vertical drag running, no start is reported.
    if (!m_vertical) return;
    m_verticalReady = true;
    if (m_callbacks.onVerticalStart) m_callbacks.onVerticalStart();
  }));
}

void VideoGestureWrapper::verticalUpdate(double dy, QSizeF size) {
  // Until the levels are read there is nothing to change them from.
  if (!m_verticalReady || size.height() <= 0) return;
  // Screen y grows downwards, so an upward drag raises the level: a dy of -30 on a height of 600
  // gives +0.1.
  const double step = -dy * 2.0 / size.height();
  if (m_rightHalf) {
    m_volume = limited(m_volume + step);
    // The new level is stored before the platform has taken it, so the next move builds on it
    // without waiting.
    tulo::spawn(setLevel(true, m_volume, m_alive, m_callbacks.onVolume));
  } else {
    m_brightness = limited(m_brightness + step);
    tulo::spawn(setLevel(false, m_brightness, m_alive, m_callbacks.onBrightness));
  }
}

void VideoGestureWrapper::verticalEnd() {
  m_rightHalf = false;
  m_vertical = false;
  m_verticalReady = false;
  if (m_callbacks.onVerticalEnd) m_callbacks.onVerticalEnd();
}

std::string gestureTimeText(std::optional<std::int64_t> seconds) {
  if (!seconds) return "";
  if (*seconds < 0) return "-: negtive";
  const std::int64_t hours = *seconds / 3600;
  const std::int64_t minutes = *seconds / 60 % 60;
  const std::int64_t secs = *seconds % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{:02}:{:02}", minutes, secs);
}

}  // namespace vexo
