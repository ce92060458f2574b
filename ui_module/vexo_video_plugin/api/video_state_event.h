#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_player_value.h"
#include "vexo_video_plugin/channel/json.h"

namespace vexo {

// The statistics observer that a player's events may carry under
// "statObserver": the per-player store hands it the statistic maps it builds
// (text keys in order, text values, null where a value is unknown). Its users
// define what it does; nothing happens by default.
class VideoStatObserver {
 public:
  virtual ~VideoStatObserver() = default;
  // Its JSON view; an empty map unless a user says more.
  virtual Json toJson() const { return Json::object(); }

  virtual void onStartStat(const Json& /*map*/) {}
  virtual void onStopStat(const Json& /*map*/) {}
  virtual void onClickStat(const Json& /*map*/) {}
  virtual void onPerformanceStat(const Json& /*map*/) {}
};

// One value of an event's data: JSON, or one of the records the player puts
// there.
using EventValue =
    std::variant<Json, VideoPlayerValue, ErrorInfo, std::shared_ptr<VideoStatObserver>>;

// The data of a player event: text keys in insertion order. A plain value
// type.
class EventData {
 public:
  EventData() = default;
  EventData(std::initializer_list<std::pair<std::string, EventValue>> entries);
  // The entries of a JSON map, in its order (anything else gives no entries).
  static EventData fromJson(const Json& map);

  // Replaces the value of a present key in place, else appends.
  void set(const std::string& key, EventValue value);
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  const EventValue* find(const std::string& key) const;
  // The JSON entry under `key`; null when absent or not JSON.
  const Json* json(const std::string& key) const;
  template <class T>
  const T* get(const std::string& key) const {
    const EventValue* value = find(key);
    return value ? std::get_if<T>(value) : nullptr;
  }

  const std::vector<std::pair<std::string, EventValue>>& entries() const { return m_entries; }
  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }

  // The JSON view, with records as their own JSON views (a missing observer
  // as null).
  Json toJson() const;

 private:
  std::vector<std::pair<std::string, EventValue>> m_entries;
};

// One named player event.
struct VideoStateEvent {
  std::string name;
  std::optional<EventData> data;

  // "<name>" or "<name> <data as JSON>", for logs and forwarding.
  std::string toString() const;
};

// A player's broadcast stream of events: listeners get every event added
// after they subscribed, synchronously, in subscription order; close() ends
// it, calling each listener's done action once, and later events are
// dropped. Engine thread.
class VideoEventStream {
 public:
  using Listener = std::function<void(const VideoStateEvent& event)>;
  using OnDone = std::function<void()>;

  // A handle on one listener: cancel() removes it; dropping the handle
  // leaves the listener in place.
  class Subscription {
   public:
    Subscription() = default;
    void cancel();
    bool isActive() const;

   private:
    friend class VideoEventStream;
    struct Entry;
    explicit Subscription(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    std::shared_ptr<Entry> m_entry;
  };

  Subscription listen(Listener listener, OnDone onDone = {});
  void add(const VideoStateEvent& event);
  void close();
  bool isClosed() const { return m_closed; }

 private:
  std::vector<std::shared_ptr<Subscription::Entry>> m_entries;
  bool m_closed = false;
};

}  // namespace vexo
