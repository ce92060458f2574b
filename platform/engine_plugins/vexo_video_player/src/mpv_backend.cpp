#include "mpv_backend.h"

#include "video_player_plugin_impl.h"

namespace engine_plugins::video_player::internal {

std::unique_ptr<PlayerBackend> createMpvBackend(PlayerHost&, const MediaRequest&) {
  throw CallError{"create_failed", "real playback is not available"};
}

}  // namespace engine_plugins::video_player::internal
