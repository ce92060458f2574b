/*
 * Reads the current player's state on demand through the factory in CaspenController and turns a
 * missing player or controller into neutral answers. The readings of the controller go through
 * currentValue(), and nothing is cached between calls. setInstance swaps the object that
 * instance() hands out.
 */
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"

#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using VideoManagerPlayerSlot = internal::InstanceSlot<PlayerReadings, PlayerReadings>;

// The pointer does not keep the player alive, so the readings use it at once and never store it.
const vexo::VideoPlayerValue* currentValue() {
  auto current = CaspenController::instance().player();
  if (!current || !current->controller()) return nullptr;
  return &current->controller()->value();
}

}  // namespace

std::int64_t PlayerReadings::positionMs() const {
  const auto* value = currentValue();
  return value ? value->position.count() : 0;
}

std::int64_t PlayerReadings::durationMs() const {
  const auto* value = currentValue();
  // A player whose duration is not known yet also reads 0.
  return value && value->duration ? value->duration->count() : 0;
}

bool PlayerReadings::isPlaying() const {
  const auto* value = currentValue();
  return value && value->isPlaying;
}

bool PlayerReadings::isInitialized() const {
  const auto* value = currentValue();
  return value && value->initialized();
}

bool PlayerReadings::hasFirstFrame() const {
  const auto* value = currentValue();
  return value && value->isFirstFrame;
}

std::optional<double> PlayerReadings::volume() const {
  const auto* value = currentValue();
  // Keeps "no player" apart from a volume of 0.
  if (!value) return std::nullopt;
  return value->volume;
}

Json PlayerReadings::lastErrorJson() const {
  auto current = CaspenController::instance().player();
  if (!current) return nullptr;
  // Comes from the player's store, so it needs no controller.
  const auto& error = current->store().state().errorInfo;
  return error ? Json(error->toJson()) : Json(nullptr);
}

PlayerReadings& PlayerReadings::instance() {
  return VideoManagerPlayerSlot::get();
}
void PlayerReadings::setInstance(std::shared_ptr<PlayerReadings> readings) {
  VideoManagerPlayerSlot::set(std::move(readings));
}

}  // namespace vorna
