#pragma once

#include "vorna_video_paly/store/app_state.h"

namespace vorna {

// Whether the audio counts as playing on the audio screen: yes in `playing`,
// no in `pause` and `stop`, and in any other state what the current player
// says (no without one).
bool audioPlayingFlag(const AudioState& audio);

}  // namespace vorna
