#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "tulo/event_loop.h"
#include "tulo/ui/framework_errors.h"
#include "vorna_video_paly/store/actions.h"

namespace vorna {

// A slice reducer made of handlers typed by action class: each handler runs
// only for actions of exactly its class, in registration order, each on the
// previous one's result. Any other action leaves the slice as it was.
template <class S>
class TypedReducer {
 public:
  template <class A>
  TypedReducer& on(std::function<S(const S&, const A&)> handler) {
    m_handlers.push_back({typeid(A), [handler](const S& state, const Action& action) {
                            return handler(state, static_cast<const A&>(action));
                          }});
    return *this;
  }

  S operator()(const S& state, const Action& action) const {
    S result = state;
    for (const auto& [type, handler] : m_handlers) {
      if (type == std::type_index(typeid(action))) result = handler(result, action);
    }
    return result;
  }

 private:
  std::vector<std::pair<std::type_index, std::function<S(const S&, const Action&)>>> m_handlers;
};

// The state container under the application store and the series panel's
// store: one immutable state value replaced per dispatch, a middleware list
// ending in the root reducer, and listeners told on the event loop after the
// reducers ran (several dispatches in one turn give one notification with the
// latest state). UI event loop only.
template <class S>
class StateContainer {
 public:
  using Next = std::function<void(std::shared_ptr<const Action>)>;
  // A step of the chain: it passes the action on through `next`, or stops it.
  using Middleware = std::function<void(StateContainer& container,
                                        std::shared_ptr<const Action> action, const Next& next)>;
  using Reducer = std::function<S(const S&, const Action&)>;
  using Listener = std::function<void(const S&)>;

  // Unsubscribes when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(StateContainer* owner, int id) : m_owner(owner), m_id(id) {}
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept {
      reset();
      m_owner = std::exchange(other.m_owner, nullptr);
      m_id = other.m_id;
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (m_owner) m_owner->m_listeners.erase(m_id);
      m_owner = nullptr;
    }

   private:
    StateContainer* m_owner = nullptr;
    int m_id = 0;
  };

  StateContainer(S initial, Reducer reducer, std::vector<Middleware> middleware)
      : m_state(std::make_shared<const S>(std::move(initial))),
        m_reducer(std::move(reducer)),
        m_middleware(std::move(middleware)) {}
  StateContainer(const StateContainer&) = delete;
  StateContainer& operator=(const StateContainer&) = delete;

  // Valid until the next dispatch replaces the state; copy what must outlive
  // an await.
  const S& state() const { return *m_state; }

  // Runs the action through the middleware list; a plain action that reaches
  // the end is reduced before this returns.
  void dispatch(std::shared_ptr<const Action> action) { runFrom(0, std::move(action)); }

  // Replaces the state without telling any listener.
  void replaceSilently(S state) { m_state = std::make_shared<const S>(std::move(state)); }

  Subscription subscribe(Listener listener) {
    const int id = ++m_lastId;
    m_listeners[id] = std::move(listener);
    return Subscription(this, id);
  }

  // Calls `onChange` with the view model that `select` makes of a new state,
  // only when it differs (`equal`) from the one seen before. What the
  // callbacks throw on a change goes to the framework error handler.
  template <class VM>
  Subscription connect(std::function<VM(const S&)> select, std::function<void(const VM&)> onChange,
                       std::function<bool(const VM&, const VM&)> equal = std::equal_to<VM>()) {
    auto last = std::make_shared<VM>(select(state()));
    return subscribe([select, onChange, equal, last](const S& state) {
      try {
        VM next = select(state);
        if (equal(*last, next)) return;
        *last = next;
        onChange(next);
      } catch (...) {
        tulo::ui::reportFrameworkError(std::current_exception());
      }
    });
  }

 private:
  void runFrom(std::size_t index, std::shared_ptr<const Action> action) {
    if (index == m_middleware.size()) {
      reduce(*action);
      return;
    }
    m_middleware[index](*this, std::move(action),
                        [this, index](std::shared_ptr<const Action> passed) {
                          runFrom(index + 1, std::move(passed));
                        });
  }

  void reduce(const Action& action) {
    m_state = std::make_shared<const S>(m_reducer(*m_state, action));
    if (m_notifyPending) return;
    m_notifyPending = true;
    tulo::postTask(&m_context, [this] { notify(); });
  }

  void notify() {
    m_notifyPending = false;
    const std::shared_ptr<const S> current = m_state;
    // A copy: a listener may subscribe or unsubscribe while it is told.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
      if (m_listeners.count(id)) listener(*current);
    }
  }

  std::shared_ptr<const S> m_state;
  Reducer m_reducer;
  std::vector<Middleware> m_middleware;
  std::map<int, Listener> m_listeners;
  int m_lastId = 0;
  bool m_notifyPending = false;
  QObject m_context;
};

}  // namespace vorna
