#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/app_state.h"

namespace vorna {

// The single application store: one state tree changed only by dispatching
// actions. Created on first use (start-up creates it inside its error guard,
// before any screen). The built-in store keeps the initial state, ignores
// plain actions and runs thunks; the playback state store installs the real
// one with setFactory. UI event loop only.
class Store {
 public:
  virtual ~Store() = default;

  virtual const AppState& state() const;

  // Runs a plain action through the store; its effect is visible when this
  // returns.
  template <class A>
  requires std::is_base_of_v<Action, A>
  void dispatch(A action) { dispatchAction(std::make_shared<const A>(std::move(action))); }
  // Runs a thunk with this store; the task completes when the thunk has.
  virtual QCoro::Task<> dispatch(Thunk thunk);

  virtual void dispatchAction(std::shared_ptr<const Action> action);

  // The store, created on first use.
  static Store& instance();
  // Whether instance() has created it.
  static bool created();
  // How instance() creates the store; forgets the current one. nullptr
  // restores the built-in store.
  static void setFactory(std::function<std::shared_ptr<Store>()> factory);

 private:
  AppState m_initial;
};

inline Store& store() {
  return Store::instance();
}

}  // namespace vorna
