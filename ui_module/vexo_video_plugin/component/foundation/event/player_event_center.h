#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vexo_video_plugin/channel/json.h"

namespace vexo {

// The named events the overlay controls send each other.
enum class VEXOPlayerEvent { hidePanel, showPanel, showLock };

// A key of the named events: a text or a VEXOPlayerEvent member.
using EventKey = std::variant<std::string, VEXOPlayerEvent>;
// "showMore", or "VEXOPlayerEvent.showPanel".
std::string eventKeyText(const EventKey& key);

// A listener of a named event, taking the posted data (null when none). A
// shared handle: listeners are told apart by the handle, so their owners keep
// it to remove them again.
using NamedEventListener = std::shared_ptr<std::function<void(const Json& data)>>;

NamedEventListener makeNamedEventListener(std::function<void(const Json& data)> listener);

// Named events: per key an ordered list of listeners. Engine thread.
class VideoEventHandler {
 public:
  // False for a null listener; otherwise true, also when the listener is
  // there already (it is not added twice, and a duplicate line is written).
  bool registerListener(const EventKey& key, const NamedEventListener& listener);
  // False when the key has no listeners; otherwise removes the listener, or
  // every listener of the key when `listener` is null, and returns true.
  bool unregisterListener(const EventKey& key, const NamedEventListener& listener = nullptr);
  // Calls the key's listeners with `data`, the last registered first; a
  // listener may remove itself meanwhile.
  void postEvent(const EventKey& key, const Json& data = nullptr);
  void dispose() { m_listeners.clear(); }

  std::size_t listenerCount(const EventKey& key) const;

 private:
  std::map<EventKey, std::vector<NamedEventListener>> m_listeners;
};

}  // namespace vexo
