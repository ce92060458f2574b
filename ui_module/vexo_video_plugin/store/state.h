#pragma once

#include <optional>
#include <string_view>

#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_player_value.h"
#include "vexo_video_plugin/api/video_source.h"

namespace vexo {

// Whether the player shell shows a started video or waits for a start.
enum class ShellState { Init, Video };

// The state of one player's own store: what the view and the overlay read.
// A plain value type; reducers change clones.
struct VideoState {
  std::optional<VideoSource> videoSource;
  std::optional<PlayerState> playerState;
  // The error of the last player-state change; cleared by every later one.
  std::optional<ErrorInfo> errorInfo;
  StatInfo statInfo;
  ShellState shellState = ShellState::Init;
  // The last value announced by "onPlayerValueUpdate".
  std::optional<VideoPlayerValue> playerValue;

  VideoState clone() const { return *this; }
};

// "initialized", "started", ...: the state's name.
std::string_view playerStateName(PlayerState state);

}  // namespace vexo
