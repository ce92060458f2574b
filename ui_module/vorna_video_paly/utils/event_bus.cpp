/*
 * Delivers named notifications synchronously and turns their std::any arguments into JSON or text.
 * Each name maps to a shared list of listeners: registration appends to it, removal puts a changed
 * copy in its place, and clearing drops the map's hold. An emit keeps its own hold on the list, so
 * listeners may change the registrations while it runs.
 */
#include "vorna_video_paly/utils/event_bus.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

EventBus::ListenerId EventBus::on(const std::string& name, Listener listener) {
  auto& list = m_listeners[name];
  if (!list) list = std::make_shared<ListenerList>();
  // Ids count up across all names, starting at 1, so 0 is never given out.
  list->push_back({++m_lastId, std::move(listener)});
  return m_lastId;
}

void EventBus::remove(const std::string& name, ListenerId id) {
  auto found = m_listeners.find(name);
  if (found == m_listeners.end() || !found->second) return;
  // A new list: an emit under way walks the one it holds.
  auto list = std::make_shared<ListenerList>(*found->second);
  std::erase_if(*list, [id](const Entry& entry) { return entry.id == id; });
  found->second = std::move(list);
}

std::size_t EventBus::listenerCount(const std::string& name) const {
  auto found = m_listeners.find(name);
  return found == m_listeners.end() || !found->second ? 0 : found->second->size();
}

void EventBus::off(const std::string& name) {
  if (name.empty()) return;
  auto found = m_listeners.find(name);
  // The key stays in the map with a null list, which the other methods check for and `on` replaces
  // with a new one.
  if (found != m_listeners.end()) found->second.reset();
}

void EventBus::emit(const std::string& name, const std::any& argument) {
  auto found = m_listeners.find(name);
  if (found == m_listeners.end() || !found->second) return;
  // Hold the list itself: `off` during the emit drops only the map's hold.
  std::shared_ptr<ListenerList> list = found->second;
  // Counts down from the size at the start, so entries appended meanwhile are not visited. The
  // index stays valid because a held list can grow but never shrinks.
  for (std::size_t i = list->size(); i-- > 0;) {
    // A copy: a listener that registers another may grow the vector under it.
    Listener listener = (*list)[i].listener;
    listener(argument);
  }
}

EventBus& eventBus() {
  static EventBus singleton;
  return singleton;
}

namespace {

template <class T>
const T* as(const std::any& value) {
  // The pointer form of any_cast gives null for another type instead of throwing; the held type
  // must match exactly.
  return std::any_cast<T>(&value);
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  // The demangler allocates with malloc, so the buffer is released with free once the name is
  // copied; free accepts the null of a failed call.
  std::free(demangled);
  return name;
}

}  // namespace

Json eventJson(const std::any& argument) {
  if (auto* json = as<Json>(argument)) return *json;
  if (auto* map = as<JsonMap>(argument)) return Json(*map);
  return Json::object();
}

std::string describe(const std::any& argument) {
  if (!argument.has_value()) return "null";
  if (auto* json = as<Json>(argument)) {
    // The replace handler substitutes invalid UTF-8, which would otherwise make dump throw in the
    // middle of a report.
    return json->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (auto* map = as<JsonMap>(argument)) {
    return Json(*map).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (auto* list = as<JsonList>(argument)) {
    return Json(*list).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (auto* text = as<std::string>(argument)) return *text;
  if (auto* chars = as<const char*>(argument)) return *chars ? *chars : "null";
  if (auto* flag = as<bool>(argument)) return *flag ? "true" : "false";
  if (auto* number = as<int>(argument)) return fmt::format("{}", *number);
  if (auto* number = as<std::int64_t>(argument)) return fmt::format("{}", *number);
  if (auto* number = as<double>(argument)) return fmt::format("{}", *number);
  return typeName(argument.type());
}

}  // namespace vorna
