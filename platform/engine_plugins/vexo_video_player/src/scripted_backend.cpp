/*
 * Replays a fixed list of steps as player events: start() turns the list into one timer per step,
 * and deliver() passes a step to the host channel it names when its timer fires.
 */
#include "scripted_backend.h"

namespace engine_plugins::video_player::internal {
namespace {

// Size of the painted frame when the event names none.
constexpr int kDefaultWidth = 16;
constexpr int kDefaultHeight = 9;

// A missing, non-numeric, zero or negative value gives the fallback; fractions are cut first, so
// 0.5 falls back too.
int dimension(const Json& event, const char* key, int fallback) {
  const auto it = event.find(key);
  const int value = it != event.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace

ScriptedBackend::ScriptedBackend(PlayerHost& host, std::vector<ScriptStep> steps,
                                 VideoPlayerScript::Color color, Json statistics)
    : m_host(host),
      m_steps(std::move(steps)),
      m_color(color),
      m_statistics(std::move(statistics)) {}

void ScriptedBackend::start() {
  std::chrono::milliseconds at{0};
  for (const auto& step : m_steps) {
    // Each delay counts from the step before, so delays of 100 and 50 ms fire at 100 and 150 ms
    // after start().
    at += step.after;
    m_timers.push_back(tulo::Timer::singleShot(at, [this, step] { deliver(step); }));
  }
}

void ScriptedBackend::deliver(const ScriptStep& step) {
  switch (step.channel) {
    case ScriptStep::Channel::main:
      // The frame reaches the texture before the event goes out, so a listener reacting to
      // firstFrame already has a picture.
      if (step.event.value("event", "") == "firstFrame") {
        QImage frame(dimension(step.event, "width", kDefaultWidth),
                     dimension(step.event, "height", kDefaultHeight), QImage::Format_RGBA8888);
        frame.fill(QColor(m_color.r, m_color.g, m_color.b));
        m_host.showFrame(frame);
      }
      m_host.sendEvent(step.event);
      break;
    case ScriptStep::Channel::mainError:
      m_host.sendError(step.errorCode, step.errorMessage);
      break;
    case ScriptStep::Channel::extended:
      m_host.sendExtendEvent(step.event);
      break;
  }
}

}  // namespace engine_plugins::video_player::internal
