#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tulo/error_zone.h"

namespace vorna {

// Awaiting an operation that was cancelled. Flows that await an operation
// catch it where they began and end there without a trace.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("operation cancelled") {}
};

// A running task that its starter may give up: cancel() calls the cancel
// handler once (which tells the task to stop early) and wakes everyone
// awaiting value() with OperationCancelled, whatever the task does next; its
// later result is dropped. Hold it in a std::shared_ptr. UI event loop only.
template <class T>
class CancelableOperation {
 public:
  static std::shared_ptr<CancelableOperation> fromTask(QCoro::Task<T> task,
                                                       std::function<void()> onCancel = {}) {
    auto operation = std::shared_ptr<CancelableOperation>(new CancelableOperation());
    operation->m_state->onCancel = std::move(onCancel);
    tulo::spawn(run(operation->m_state, std::move(task)));
    return operation;
  }

  // The task's value; throws OperationCancelled once cancelled, and the
  // task's own error when it failed.
  QCoro::Task<T> value() {
    auto state = m_state;
    // A named awaiter: g++ 12 may destroy a temporary awaiter of a co_await
    // twice, which would release the state once too often.
    Awaiter awaiter{state};
    co_await awaiter;
    if (state->cancelled) throw OperationCancelled();
    if (state->error) std::rethrow_exception(state->error);
    co_return *state->result;
  }

  void cancel() {
    auto state = m_state;
    if (state->cancelled || state->done()) return;
    state->cancelled = true;
    if (auto onCancel = std::exchange(state->onCancel, {})) onCancel();
    state->wake();
  }

  bool isCanceled() const { return m_state->cancelled; }
  bool isCompleted() const { return m_state->done(); }

 private:
  struct State {
    std::optional<T> result;
    std::exception_ptr error;
    bool cancelled = false;
    std::function<void()> onCancel;
    std::vector<std::coroutine_handle<>> waiters;

    bool done() const { return result.has_value() || error != nullptr; }
    void wake() {
      auto waiting = std::exchange(waiters, {});
      for (auto waiter : waiting) waiter.resume();
    }
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->cancelled || state->done(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };

  CancelableOperation() = default;

  static QCoro::Task<> run(std::shared_ptr<State> state, QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    if (state->cancelled) co_return;
    state->result = std::move(result);
    state->error = error;
    state->onCancel = {};
    state->wake();
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace vorna
