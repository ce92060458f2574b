/*
 * Keeps the data of player events in order, turns it into JSON and delivers events to listeners. A
 * stream and its Subscription handles share Entry objects: cancelling only clears a flag, and the
 * next add drops the cleared entries from the list. Closing is final, and a listener that arrives
 * afterwards is told so at once.
 */
#include "vexo_video_plugin/api/video_state_event.h"

#include <algorithm>

namespace vexo {

struct VideoEventStream::Subscription::Entry {
  Listener listener;
  OnDone onDone;
  bool active = true;
};

// Goes through set, so a key given twice keeps its first place and its last value: a=1, b=2, a=3
// becomes a=3, b=2.
EventData::EventData(std::initializer_list<std::pair<std::string, EventValue>> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

EventData EventData::fromJson(const Json& map) {
  EventData data;
  if (!map.is_object()) return data;
  for (const auto& [key, value] : map.items()) data.set(key, value);
  return data;
}

void EventData::set(const std::string& key, EventValue value) {
  for (auto& entry : m_entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  m_entries.emplace_back(key, std::move(value));
}

// The pointer leads into m_entries, so a later set that appends may leave it dangling.
const EventValue* EventData::find(const std::string& key) const {
  for (const auto& entry : m_entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

const Json* EventData::json(const std::string& key) const {
  return get<Json>(key);
}

Json EventData::toJson() const {
  Json map = Json::object();
  for (const auto& [key, value] : m_entries) {
    map[key] = std::visit(
        [](const auto& v) -> Json {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Json>) {
            return v;
          } else if constexpr (std::is_same_v<T, std::shared_ptr<VideoStatObserver>>) {
            return v ? v->toJson() : Json(nullptr);
          } else {
            return v.toJson();
          }
        },
        value);
  }
  return map;
}

std::string VideoStateEvent::toString() const {
  return data ? name + " " + data->toJson().dump() : name;
}

void VideoEventStream::Subscription::cancel() {
  if (m_entry) m_entry->active = false;
}

bool VideoEventStream::Subscription::isActive() const {
  return m_entry && m_entry->active;
}

VideoEventStream::Subscription VideoEventStream::listen(Listener listener, OnDone onDone) {
  auto entry = std::make_shared<Subscription::Entry>(
      Subscription::Entry{std::move(listener), std::move(onDone)});
  if (m_closed) {
    entry->active = false;
    // The done action runs before listen returns, so the caller does not hold the handle yet.
    if (entry->onDone) entry->onDone();
  } else {
    m_entries.push_back(entry);
  }
  return Subscription(entry);
}

void VideoEventStream::add(const VideoStateEvent& event) {
  if (m_closed) return;
  std::erase_if(m_entries, [](const auto& entry) { return !entry->active; });
  // A copy: listeners may subscribe or cancel while the event is delivered.
  const auto entries = m_entries;
  for (const auto& entry : entries) {
    // Checked again for each entry, since an earlier listener of the same event may have cancelled
    // this one.
    if (entry->active && entry->listener) entry->listener(event);
  }
}

void VideoEventStream::close() {
  if (m_closed) return;
  // Set before any done action runs, so that add or close called from one returns at once and
  // listen is answered as closed.
  m_closed = true;
  const auto entries = std::move(m_entries);
  m_entries.clear();
  for (const auto& entry : entries) {
    if (!entry->active) continue;
    // Cleared first, so isActive is already false inside the done action.
    entry->active = false;
    if (entry->onDone) entry->onDone();
  }
}

}  // namespace vexo
