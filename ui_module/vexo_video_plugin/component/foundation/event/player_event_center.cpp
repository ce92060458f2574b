/*
 * Keeps an ordered listener list per event key and posts data to it. Listeners are compared by
 * their shared handle, so the handle used to register is also the one needed to remove. Posting
 * works on a copy of the list, which lets listeners change the registrations while they run.
 */
#include "vexo_video_plugin/component/foundation/event/player_event_center.h"

#include <algorithm>
#include <utility>

#include "vexo_video_plugin/api/debug_log.h"

namespace vexo {

std::string eventKeyText(const EventKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  switch (std::get<VEXOPlayerEvent>(key)) {
    case VEXOPlayerEvent::hidePanel:
      return "VEXOPlayerEvent.hidePanel";
    case VEXOPlayerEvent::showPanel:
      return "VEXOPlayerEvent.showPanel";
    case VEXOPlayerEvent::showLock:
      return "VEXOPlayerEvent.showLock";
  }
  return "";
}

// Each call makes a new handle: wrapping the same function twice gives two distinct listeners.
NamedEventListener makeNamedEventListener(std::function<void(const Json& data)> listener) {
  return std::make_shared<std::function<void(const Json&)>>(std::move(listener));
}

bool VideoEventHandler::registerListener(const EventKey& key, const NamedEventListener& listener) {
  if (!listener) return false;
  auto& list = m_listeners[key];
  if (std::find(list.begin(), list.end(), listener) != list.end()) {
    debugPrint(eventKeyText(key) + "重复注册");
    return true;
  }
  list.push_back(listener);
  return true;
}

// True does not prove that the listener was found, just that the key had some. Removing the last
// one leaves an empty list behind, which the next call treats like an unknown key.
bool VideoEventHandler::unregisterListener(const EventKey& key,
                                           const NamedEventListener& listener) {
  const auto it = m_listeners.find(key);
  if (it == m_listeners.end() || it->second.empty()) return false;
  if (!listener) {
    m_listeners.erase(it);
    return true;
  }
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
  return true;
}

void VideoEventHandler::postEvent(const EventKey& key, const Json& data) {
  const auto it = m_listeners.find(key);
  if (it == m_listeners.end()) return;
  // A copy: a listener may remove itself (or others) while it runs.
  const std::vector<NamedEventListener> listeners = it->second;
  // Newest first. A listener removed during the round is still called in it; one added has to wait
  // for the next post.
  for (auto listener = listeners.rbegin(); listener != listeners.rend(); ++listener) {
    (**listener)(data);
  }
}

std::size_t VideoEventHandler::listenerCount(const EventKey& key) const {
  const auto it = m_listeners.find(key);
  return it == m_listeners.end() ? 0 : it->second.size();
}

}  // namespace vexo
