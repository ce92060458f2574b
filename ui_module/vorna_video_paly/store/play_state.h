#pragma once

namespace vorna {

// Play state of the audio player.
enum class PlayState { init, buffering, playing, pause, stop, prepared, bufferingEnd };

}  // namespace vorna
