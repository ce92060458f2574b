#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

// The single application store: one state tree changed only by dispatching
// actions through the middleware list (thunks, logMiddleware, docMiddlware)
// into the root reducer. Created on first use (start-up creates it inside its
// error guard, before any screen). Listeners hear of a new state on the event
// loop after the dispatch. UI event loop only.
class Store {
 public:
  using Container = StateContainer<AppState>;

  Store();
  virtual ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The current state, valid until the next dispatch replaces it: a thunk
  // that reads it across an await copies what it needs first.
  virtual const AppState& state() const;

  // Runs a plain action through the store; its effect is visible when this
  // returns.
  template <class A>
  requires std::is_base_of_v<Action, A>
  void dispatch(A action) { dispatchAction(std::make_shared<const A>(std::move(action))); }
  // Runs a thunk with this store; the task completes when the thunk has.
  virtual QCoro::Task<> dispatch(Thunk thunk);
  // Runs a thunk with a result; the task yields it.
  template <class T>
  QCoro::Task<T> dispatch(ThunkOf<T> thunk) {
    std::optional<QCoro::Task<T>> started;
    runThunk([&] { started.emplace(thunk.run(*this)); });
    if (!started) throw std::logic_error("thunk " + thunk.name + " did not run");
    co_return co_await std::move(*started);
  }

  virtual void dispatchAction(std::shared_ptr<const Action> action);

  // Listeners and connectors of the state.
  Container& container() { return *m_container; }
  // Replaces the video slice without telling any listener (the video
  // screen's reset of `lastPlayTime`; nothing else uses it).
  void replaceVideoSilently(VideoState video);

  // The store, created on first use.
  static Store& instance();
  // Whether instance() has created it.
  static bool created();
  // How instance() creates the store; forgets the current one. nullptr
  // restores the built-in store.
  static void setFactory(std::function<std::shared_ptr<Store>()> factory);

 private:
  // Sends a thunk's start through the middleware list (the thunk step runs
  // it there).
  void runThunk(std::function<void()> start);

  std::unique_ptr<Container> m_container;
};

inline Store& store() {
  return Store::instance();
}

// The root reducer: every slice's reducer on its slice.
AppState _reducer(const AppState& state, const Action& action);

namespace internal {
// Carries a thunk's start through the middleware list.
struct ThunkAction : Action {
  std::function<void()> start;
};
}  // namespace internal

}  // namespace vorna
