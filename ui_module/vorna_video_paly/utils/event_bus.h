#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// Named in-process notifications. Lives on the UI event loop; listeners run
// synchronously inside `emit`.
//
// A name is absent (never registered), has a list (possibly empty), or is
// cleared (after `off`). An event's argument is a std::any; empty means null.
class EventBus {
 public:
  using Listener = std::function<void(const std::any& argument)>;
  // Names one registration, for `remove`; never 0.
  using ListenerId = std::uint64_t;

  // Appends the listener to the name's list, starting a new list when the
  // name is absent or cleared. A listener added twice runs twice.
  ListenerId on(const std::string& name, Listener listener);
  // Drops the one registration `id` of the name (a listener that goes with
  // its owner); an unknown or dropped id does nothing. An emit under way
  // still calls it.
  void remove(const std::string& name, ListenerId id);
  // The number of listeners the name has.
  std::size_t listenerCount(const std::string& name) const;
  // Drops every listener of the name (it becomes cleared). An empty name does
  // nothing.
  void off(const std::string& name);
  // Calls the listeners present when the emit starts, last registered first.
  // A listener added meanwhile runs from the next emit on; an `off` meanwhile
  // does not stop this emit. A throwing listener ends the emit (the ones
  // registered before it are not called) and the error reaches the caller.
  void emit(const std::string& name, const std::any& argument = {});

 private:
  struct Entry {
    ListenerId id;
    Listener listener;
  };
  using ListenerList = std::vector<Entry>;
  // A null list marks a cleared name.
  std::map<std::string, std::shared_ptr<ListenerList>> m_listeners;
  ListenerId m_lastId = 0;
};

// The module's one bus, created on first use.
EventBus& eventBus();

// An event argument as JSON: a held Json or JsonMap, else an empty object.
Json eventJson(const std::any& argument);

// The text form of an event argument for reports: "null" when empty, JSON
// text for a JSON value, texts and numbers as they are, else the type's name.
std::string describe(const std::any& argument);

}  // namespace vorna
