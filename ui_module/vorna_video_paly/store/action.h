#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

namespace vorna {

class Store;

// A plain action: a record the slices' reducers turn into new slice values.
struct Action {
  virtual ~Action() = default;
};

// An asynchronous flow dispatched like an action: `run` gets the store and
// dispatches further actions as its work completes. `name` says which thunk
// it is (logs and tests).
struct Thunk {
  std::string name;
  std::function<QCoro::Task<>(Store&)> run;
};

// A thunk whose task yields a result to the dispatching caller.
template <class T>
struct ThunkOf {
  std::string name;
  std::function<QCoro::Task<T>(Store&)> run;
};

}  // namespace vorna
