/*
 * Keeps one player's danmaku state and passes changes on by two routes: direct calls to the wall
 * controller, and events that sendEvent() delivers to the listeners added by on(). Play, pause,
 * reset, seek and speed go to the wall; alpha and view attachment go out as events. A subscription
 * shares a slot of flags with the listener list, so a view can cancel or pause itself without
 * calling the controller.
 */
#include "vexo_video_plugin/component/barrage/barrage_controller.h"

#include <algorithm>

namespace vexo {

void BarrageSubscription::cancel() {
  if (m_slot) m_slot->cancelled = true;
}
void BarrageSubscription::pause() {
  if (m_slot) m_slot->paused = true;
}
void BarrageSubscription::resume() {
  if (m_slot) m_slot->paused = false;
}
bool BarrageSubscription::isPaused() const {
  return m_slot && m_slot->paused;
}
bool BarrageSubscription::isActive() const {
  return m_slot && !m_slot->cancelled;
}

BarrageController::BarrageController(BarrageConfig config)
    : m_config(config), m_wall(std::make_shared<BarrageWallController>()) {
  m_state.showConfig = BarrageConfigManager::getInstance().showConfig;
}

BarrageSubscription BarrageController::on(std::function<void(const BarrageEvent&)> listener) {
  auto slot = std::make_shared<BarrageSubscription::Slot>();
  m_listeners.emplace_back(slot, std::move(listener));
  return BarrageSubscription(slot);
}

void BarrageController::sendEvent(const BarrageEvent& event) {
  std::erase_if(m_listeners, [](const auto& l) { return l.first->cancelled; });
  // Listeners may subscribe or cancel while the event runs, so the loop walks a copy. One added
  // meanwhile misses this event, and the flag check below skips one cancelled meanwhile.
  const auto listeners = m_listeners;
  for (const auto& [slot, listener] : listeners) {
    if (!slot->cancelled && !slot->paused) listener(event);
  }
}

void BarrageController::attachController(std::int64_t code) {
  m_attached.push_back(code);
  sendEvent({std::nullopt, barrage_events::kAttachController, code});
}

void BarrageController::detachController(std::int64_t code) {
  if (auto it = std::find(m_attached.begin(), m_attached.end(), code); it != m_attached.end()) {
    m_attached.erase(it);
  }
  // The most recently attached remaining view is announced again: with 1 and 2 attached, detaching
  // 2 sends 1.
  if (!m_attached.empty()) {
    sendEvent({std::nullopt, barrage_events::kAttachController, m_attached.back()});
  }
}

void BarrageController::changeAlpha(double alpha) {
  m_state.alpha = alpha;
  sendEvent({m_state, barrage_events::kChangeAlpha, std::nullopt});
}

void BarrageController::setPlaySpeed(double speed) {
  // The state keeps the player's plain speed; only the wall gets the product. Speed 1.5 with a
  // configured 2.0 gives 3.0, and without a configured speed the factor is 1.0.
  m_state.speed = speed;
  const auto configured = m_state.showConfig ? m_state.showConfig->speed : std::nullopt;
  m_wall->updateSpeed(speed * configured.value_or(*BarrageShowConfig::makeDefault().speed));
}

void BarrageController::handleSeek(std::int64_t positionMs, bool playing) {
  m_state.seekPos = positionMs;
  m_state.timeLine = positionMs;
  m_state.needPlay = playing;
  m_wall->updateTimeLine(positionMs, playing);
  checkNeedRequest();
}

void BarrageController::updateTimeLine(std::int64_t positionMs, std::int64_t durationSeconds) {
  m_state.timeLine = positionMs;
  m_state.duration = durationSeconds;
}

void BarrageController::updatePlayStatus() {
  m_state.barrageStatus = BarrageStatus::play;
  m_wall->statusNotifier().set(InnerBarrageStatus::play);
}

void BarrageController::playBarrage() {
  updatePlayStatus();
  m_wall->play();
}

void BarrageController::pauseBarrage() {
  m_state.barrageStatus = BarrageStatus::pause;
  m_wall->statusNotifier().set(InnerBarrageStatus::pause);
  m_wall->pause();
}

void BarrageController::resetBarrage() {
  m_state.barrageStatus = BarrageStatus::reset;
  m_wall->reset();
}

bool BarrageController::canPlay() const {
  return m_wall->value().bullets->hasData() || !m_wall->highLevelBullets.empty();
}

bool BarrageController::isBarrageEnable() const {
  const auto& settings = BarrageConfigManager::getInstance();
  // An empty remember, as before the store has opened, does not equal false, so it falls through
  // to the stored switch, which defaults to on. Only an explicit false hands the choice to the
  // player's own config, which defaults to off.
  if (settings.remember == false) return m_config.barrageSwitch.value_or(false);
  return settings.barrageSwitch.value_or(true);
}

void BarrageController::checkNeedRequest() {
  (void)isBarrageEnable();
}

std::optional<BarrageShowConfig> BarrageController::getBarrageShowConfig() const {
  return BarrageConfigManager::getInstance().showConfig;
}

}  // namespace vexo
