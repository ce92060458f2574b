#include "perfwatch/src/event/performance_event_center.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <typeinfo>
#include <utility>

#include "perfwatch/src/observer/timing_observer.h"
#include "perfwatch/src/utils/page_stack.h"
#include "perfwatch/src/utils/type_names.h"
#include "tulo/error_zone.h"

namespace perfwatch {
namespace {

std::unique_ptr<PerformanceEventCenter>& slot() {
  static std::unique_ptr<PerformanceEventCenter> current;
  return current;
}

// The live instance; a plain pointer, so observers that go away after the
// owning slot (at the exit) still read it safely.
constinit PerformanceEventCenter* g_live = nullptr;

template <std::size_t... I>
std::string kindName(EventKind kind, std::index_sequence<I...>) {
  std::string name;
  ((kind == I ? (name = shortTypeName(typeid(std::variant_alternative_t<I, PerformanceEvent>)), 0)
              : 0),
   ...);
  return name;
}

}  // namespace

std::string eventKindName(EventKind kind) {
  return kindName(kind, std::make_index_sequence<kEventKindCount>());
}

TimingObserver::~TimingObserver() {
  if (PerformanceEventCenter* center = PerformanceEventCenter::existing())
    center->unsubscribe(*this);
}

PerformanceEventCenter& PerformanceEventCenter::instance() {
  auto& current = slot();
  if (!current) {
    current = std::make_unique<PerformanceEventCenter>();
    g_live = current.get();
  }
  return *current;
}

PerformanceEventCenter* PerformanceEventCenter::existing() {
  return g_live;
}

void PerformanceEventCenter::resetInstance() {
  slot() = std::make_unique<PerformanceEventCenter>();
  g_live = slot().get();
}

PerformanceEventCenter::~PerformanceEventCenter() {
  if (g_live == this) g_live = nullptr;
}

void PerformanceEventCenter::subscribe(TimingObserver& observer,
                                       const std::vector<EventKind>& kinds) {
  for (const EventKind kind : kinds) {
    auto& observers = m_observers.at(kind);
    if (std::find(observers.begin(), observers.end(), &observer) != observers.end()) continue;
    observers.push_back(&observer);
    m_trace.push_back(shortTypeName(typeid(observer)) + " " + eventKindName(kind));
  }
}

void PerformanceEventCenter::unsubscribe(TimingObserver& observer) {
  for (auto& observers : m_observers) std::erase(observers, &observer);
}

void PerformanceEventCenter::dispatchEvent(const PerformanceEvent& event) {
  try {
    dispatchGuarded(event);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (m_reportingFailure > 0) {
      // Reporting this one would go through the same failing path again.
      std::fprintf(stderr, "perfwatch: failure while reporting a failure dropped: %s\n",
                   tulo::describeException(error).c_str());
      return;
    }
    const PerformanceEvent report =
        ExceptionEvent{tulo::describeException(error), tulo::exceptionTypeName(error), ""};
    ++m_reportingFailure;
    dispatchEvent(report);
    --m_reportingFailure;
  }
}

void PerformanceEventCenter::dispatchGuarded(const PerformanceEvent& event) {
  const auto* router = std::get_if<RouterEvent>(&event);
  if (router && router->type == RouterEventType::pop) {
    // Observers and the AfterEvent see the page that was taken off.
    PageStack& stack = PageStack::instance();
    RouterEvent dealt{RouterEventType::pop,
                      router->pageInfo ? stack.remove(router->pageInfo) : stack.pop()};
    const PerformanceEvent popped = std::move(dealt);
    notify(popped);
    notify(AfterEvent{&popped});
    return;
  }
  if (router) PageStack::instance().push(router->pageInfo);
  notify(event);
  if (!std::holds_alternative<AfterEvent>(event)) notify(AfterEvent{&event});
}

void PerformanceEventCenter::notify(const PerformanceEvent& event) {
  // Observers subscribed meanwhile are appended past `count`: they take part
  // from the next event on. Indexing survives the list growing, and one that
  // goes away meanwhile shortens it.
  const auto& observers = m_observers[event.index()];
  const std::size_t count = observers.size();
  for (std::size_t i = 0; i < count && i < observers.size(); ++i)
    observers[i]->onReceivedEvent(event);
}

}  // namespace perfwatch
