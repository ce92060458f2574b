#pragma once

#include "vexo_video_plugin/component/foundation/event/player_event_center.h"

namespace vexo {

// The player's named-event manager, through which the overlay components
// tell each other to show or hide the tool panel or the lock. One per video
// controller of a player. Engine thread.
class VEXOPlayerEventManger {
 public:
  bool registerEvent(const EventKey& key, const NamedEventListener& listener) {
    return m_handler.registerListener(key, listener);
  }
  bool removeEvent(const EventKey& key, const NamedEventListener& listener = nullptr) {
    return m_handler.unregisterListener(key, listener);
  }
  void postEvent(const EventKey& key) { m_handler.postEvent(key); }
  void dispose() { m_handler.dispose(); }

  std::size_t listenerCount(const EventKey& key) const { return m_handler.listenerCount(key); }

 private:
  VideoEventHandler m_handler;
};

}  // namespace vexo
