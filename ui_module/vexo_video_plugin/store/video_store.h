#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "vexo_video_plugin/store/action.h"
#include "vexo_video_plugin/store/state.h"

namespace vexo {

// One player's store: a single state changed only by actions. dispatch runs
// the middleware chain and then the reducer, and tells every listener of the
// new state. Engine thread.
class VideoStore {
 public:
  using Reducer = std::function<VideoState(const VideoState& state, const VideoAction& action)>;
  using Next = std::function<void(const VideoAction& action)>;
  using Middleware =
      std::function<void(VideoStore& store, const VideoAction& action, const Next& next)>;
  using Listener = std::function<void(const VideoState& state)>;
  using ListenerId = std::uint64_t;

  VideoStore(Reducer reducer, VideoState initial, std::vector<Middleware> middleware);
  VideoStore(const VideoStore&) = delete;
  VideoStore& operator=(const VideoStore&) = delete;

  const VideoState& state() const { return m_state; }
  // For middleware that keeps a record of the state up to date in place.
  VideoState& mutableState() { return m_state; }

  void dispatch(const VideoAction& action);

  ListenerId subscribe(Listener listener);
  void unsubscribe(ListenerId id);

 private:
  void dispatchFrom(std::size_t stage, const VideoAction& action);

  Reducer m_reducer;
  VideoState m_state;
  std::vector<Middleware> m_middleware;
  std::map<ListenerId, Listener> m_listeners;
  ListenerId m_nextListener = 1;
};

}  // namespace vexo
