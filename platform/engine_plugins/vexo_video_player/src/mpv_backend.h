#pragma once

#include <map>
#include <memory>
#include <string>

#include "player_backend.h"

namespace engine_plugins::video_player::internal {

// What a real player opens: a local path or a URL, its request headers and
// its per-player options.
struct MediaRequest {
  std::string target;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> options;
};

// A backend that plays `request` through libmpv into the player's texture.
// Throws CallError when libmpv cannot be set up.
std::unique_ptr<PlayerBackend> createMpvBackend(PlayerHost& host, const MediaRequest& request);

}  // namespace engine_plugins::video_player::internal
