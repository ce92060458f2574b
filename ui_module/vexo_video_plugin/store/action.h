#pragma once

#include <optional>
#include <variant>

#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_player_value.h"
#include "vexo_video_plugin/api/video_source.h"
#include "vexo_video_plugin/api/video_state_event.h"

namespace vexo {

// The source being played, with a fresh statistics record when given.
struct InitAction {
  VideoSource videoSource;
  std::optional<StatInfo> statInfo;
};

struct PlayerStateAction {
  PlayerState state;
  std::optional<ErrorInfo> errorInfo;
};

// One player event for the statistics, with the error record and the player
// value that came with it.
struct StatAction {
  VideoStateEvent videoStateEvent;
  std::optional<ErrorInfo> errorInfo;
  std::optional<VideoPlayerValue> playerValue;
};

struct PlayerValueAction {
  VideoPlayerValue value;
};

using VideoAction = std::variant<InitAction, PlayerStateAction, StatAction, PlayerValueAction>;

}  // namespace vexo
