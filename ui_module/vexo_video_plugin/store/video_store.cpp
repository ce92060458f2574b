/*
 * Runs each action through the middleware, then the reducer, then the listeners.
 */
#include "vexo_video_plugin/store/video_store.h"

#include <utility>

namespace vexo {

VideoStore::VideoStore(Reducer reducer, VideoState initial, std::vector<Middleware> middleware)
    : m_reducer(std::move(reducer)),
      m_state(std::move(initial)),
      m_middleware(std::move(middleware)) {}

void VideoStore::dispatch(const VideoAction& action) {
  dispatchFrom(0, action);
}

void VideoStore::dispatchFrom(std::size_t stage, const VideoAction& action) {
  if (stage < m_middleware.size()) {
    // Each stage receives a function that starts the following one; a middleware that does not
    // call it stops the action before the reducer.
    m_middleware[stage](*this, action,
                        [this, stage](const VideoAction& next) { dispatchFrom(stage + 1, next); });
    return;
  }
  m_state = m_reducer(m_state, action);
  // A copy: a listener may subscribe or unsubscribe.
  const auto listeners = m_listeners;
  for (const auto& [id, listener] : listeners) {
    // Looked up again because an earlier listener may have removed this one during the same round.
    if (m_listeners.contains(id)) listener(m_state);
  }
}

VideoStore::ListenerId VideoStore::subscribe(Listener listener) {
  const ListenerId id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  return id;
}

void VideoStore::unsubscribe(ListenerId id) {
  m_listeners.erase(id);
}

}  // namespace vexo
