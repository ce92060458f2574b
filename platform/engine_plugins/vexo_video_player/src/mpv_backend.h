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

class MpvWarmup;

// A backend that plays `request` through libmpv into the player's texture.
// It takes `warmup`'s ready libmpv instance when there is one, else it sets
// one up itself. Throws CallError when libmpv cannot be set up.
std::unique_ptr<PlayerBackend> createMpvBackend(PlayerHost& host, const MediaRequest& request,
                                                MpvWarmup* warmup = nullptr);

// Sets up one libmpv instance (core and software renderer, nothing opened)
// on a thread of its own as soon as it is made, so that the first player
// created finds it ready instead of setting it up on the engine thread. An
// instance nobody took is destroyed with it.
class MpvWarmup {
 public:
  MpvWarmup();
  ~MpvWarmup();
  MpvWarmup(const MpvWarmup&) = delete;
  MpvWarmup& operator=(const MpvWarmup&) = delete;

  struct State;

 private:
  friend std::unique_ptr<PlayerBackend> createMpvBackend(PlayerHost&, const MediaRequest&,
                                                         MpvWarmup*);
  std::unique_ptr<State> m_state;
};

}  // namespace engine_plugins::video_player::internal
