#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tulo/event_loop.h"

namespace webview_windows_ex {

// A module-side stream of values fed by the controller. Each value added
// reaches the listeners active when it is delivered, on the event loop, in
// the order added. A single-listener stream can be listened to once; a
// second listen throws std::logic_error. Engine thread.
template <class T>
class BroadcastStream {
 public:
  using Listener = std::function<void(const T& value)>;

  // A handle on one listener: cancel() removes it; dropping the handle
  // leaves the listener in place.
  class Subscription {
   public:
    Subscription() = default;
    void cancel() {
      if (m_entry) m_entry->active = false;
    }
    bool isActive() const { return m_entry && m_entry->active; }

   private:
    friend class BroadcastStream;
    struct Entry {
      Listener listener;
      bool active = true;
    };
    explicit Subscription(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    std::shared_ptr<Entry> m_entry;
  };

  explicit BroadcastStream(bool singleListener = false)
      : m_singleListener(singleListener), m_context(std::make_unique<QObject>()) {}

  Subscription listen(Listener listener) {
    if (m_singleListener && m_listened) {
      throw std::logic_error("Stream has already been listened to.");
    }
    m_listened = true;
    auto entry = std::make_shared<typename Subscription::Entry>();
    entry->listener = std::move(listener);
    m_entries.push_back(entry);
    return Subscription(entry);
  }

  void add(T value) {
    tulo::postTask(m_context.get(), [this, value = std::move(value)] { deliver(value); });
  }

  // Removes every listener; values still on their way are dropped.
  void close() {
    for (auto& entry : m_entries) entry->active = false;
    m_entries.clear();
    m_context = std::make_unique<QObject>();
  }

  bool hasListener() const {
    for (const auto& entry : m_entries) {
      if (entry->active) return true;
    }
    return false;
  }

 private:
  void deliver(const T& value) {
    std::erase_if(m_entries, [](const auto& entry) { return !entry->active; });
    const auto entries = m_entries;  // a listener may listen or cancel
    for (const auto& entry : entries) {
      if (entry->active) entry->listener(value);
    }
  }

  bool m_singleListener;
  bool m_listened = false;
  std::vector<std::shared_ptr<typename Subscription::Entry>> m_entries;
  // Context of the deliveries on their way: they are dropped with it.
  std::unique_ptr<QObject> m_context;
};

}  // namespace webview_windows_ex
