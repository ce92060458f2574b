#pragma once

#include "vexo_video_plugin/store/video_store.h"

namespace vexo {

// The per-player reducers, applied in order to every action, each to its own
// action type: the source, the player state, the shell state, the player
// value.
VideoStore::Reducer buildReducer();

// The initial state: an empty statistics record, shell state Init.
VideoState initialVideoState();

}  // namespace vexo
