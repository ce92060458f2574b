#pragma once

#include <QCoreApplication>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tulo/event_loop.h"

namespace vexo::internal {

// A one-shot result that coroutines await: the first complete() wins. The
// waiters resume later on the event loop, in the order they began to wait,
// so that the completing code runs on to its next step first. A copy is
// another handle on the same result. Engine thread.
template <class T>
class Completer {
 public:
  Completer() : m_state(std::make_shared<State>()) {}

  bool isCompleted() const { return m_state->value.has_value(); }
  const std::optional<T>& result() const { return m_state->value; }

  // False (and nothing changes) when a result is there already.
  bool complete(T value) {
    if (m_state->value) return false;
    m_state->value = std::move(value);
    auto waiters = std::move(m_state->waiters);
    m_state->waiters.clear();
    for (auto waiter : waiters) resumeLater(waiter);
    return true;
  }

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<typename Completer::State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
      T await_resume() const { return *state->value; }
    };
    return Awaiter{m_state};
  }

 private:
  static void resumeLater(std::coroutine_handle<> waiter) {
    if (QCoreApplication::instance() == nullptr) {
      waiter.resume();
      return;
    }
    tulo::postTask(QCoreApplication::instance(), [waiter] { waiter.resume(); });
  }

  struct State {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace vexo::internal
