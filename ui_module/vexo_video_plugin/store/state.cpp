/*
 * Maps each player state to a fixed name, used in log text.
 */
#include "vexo_video_plugin/store/state.h"

namespace vexo {

std::string_view playerStateName(PlayerState state) {
  switch (state) {
    case PlayerState::idle:
      return "idle";
    case PlayerState::initialized:
      return "initialized";
    case PlayerState::asyncPreparing:
      return "asyncPreparing";
    case PlayerState::prepared:
      return "prepared";
    case PlayerState::started:
      return "started";
    case PlayerState::paused:
      return "paused";
    case PlayerState::completed:
      return "completed";
    case PlayerState::stopped:
      return "stopped";
    case PlayerState::error:
      return "error";
    case PlayerState::end:
      return "end";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new state has no name.
  return "";
}

}  // namespace vexo
