#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "utils/clock.h"

// A watched value: one writer, any number of readers that wait for its
// changes on their Asio executor. The value sits under a reader-writer lock;
// the change counter and the closed mark are atomic. A write wakes every
// waiting reader; the writer's end closes the value and wakes them too. A
// reader copied from another starts from the change that one had last seen, so
// a change made before the copy started waiting is not lost. Writer and
// readers may live on any threads; one reader is used by one task at a time.
namespace tessel_vuder::utils::watch {

// Why a wait ended.
enum class Wake { Changed, Closed, TimedOut };

// A value given once, by whichever of several sources comes first, to one
// awaiting task; the other sources' gives are ignored. Any thread.
template <typename T>
class OneShot {
 public:
  // Gives `value` unless one was given already.
  void give(T value) {
    std::function<void(T)> resume;
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = value;
      resume = std::move(resume_);
    }
    if (resume) resume(std::move(value));
  }

  bool given() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // Waits for the value, on the awaiting task's executor. Awaited once.
  asio::awaitable<T> wait() {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void(T)> resume = [shared](T value) {
            auto ex = asio::get_associated_executor(*shared);
            asio::post(ex, [shared, value = std::move(value)]() mutable {
              std::move (*shared)(std::move(value));
            });
          };
          std::optional<T> ready;
          {
            std::lock_guard lock(mutex_);
            if (value_) {
              ready = value_;
            } else {
              resume_ = std::move(resume);
            }
          }
          if (ready) resume(std::move(*ready));
        },
        asio::use_awaitable);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::function<void(T)> resume_;
};

namespace internal {

template <typename T>
struct State {
  explicit State(T initial) : value(std::move(initial)) {}

  void wake_all(Wake why) {
    std::vector<std::shared_ptr<OneShot<Wake>>> woken;
    {
      std::lock_guard lock(waiters_mutex);
      woken.swap(waiters);
    }
    for (auto& w : woken) w->give(why);
  }

  std::shared_mutex value_mutex;
  T value;
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> closed{false};
  std::atomic<std::size_t> receivers{0};
  std::mutex waiters_mutex;
  std::vector<std::shared_ptr<OneShot<Wake>>> waiters;
};

}  // namespace internal

template <typename T>
class Receiver;

// The writing end. Move-only; its end closes the value.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<internal::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  ~Sender() {
    if (!state_) return;
    state_->closed.store(true);
    state_->wake_all(Wake::Closed);
  }

  // Stores `value` and wakes the readers; false (and nothing stored) when no
  // reader is left.
  bool send(T value) {
    if (state_->receivers.load() == 0) return false;
    {
      std::unique_lock lock(state_->value_mutex);
      state_->value = std::move(value);
    }
    state_->version.fetch_add(1);
    state_->wake_all(Wake::Changed);
    return true;
  }

 private:
  std::shared_ptr<internal::State<T>> state_;
};

// A reading end. Copies start from the change the original had last seen.
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<internal::State<T>> state)
      : state_(std::move(state)), seen_(0) {
    ++state_->receivers;
  }
  Receiver(const Receiver& other) : state_(other.state_), seen_(other.seen_) {
    ++state_->receivers;
  }
  // A moved-from reader no longer counts as one (and is not used again).
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (state_) --state_->receivers;
  }

  // The current value, marked seen.
  T read() {
    seen_ = state_->version.load();
    std::shared_lock lock(state_->value_mutex);
    return state_->value;
  }

  bool has_changed() const { return state_->version.load() != seen_; }

  // Waits for a change not yet seen (Changed, and the change is marked seen)
  // or for the writer's end (Closed).
  asio::awaitable<Wake> changed() { return changed_until(std::nullopt); }

  // The same, or TimedOut once the program's steady clock reaches `due`. A
  // change already there wins over a time already passed.
  asio::awaitable<Wake> changed_until(std::optional<clock::SteadyTime> due) {
    if (has_changed()) {
      seen_ = state_->version.load();
      co_return Wake::Changed;
    }
    if (state_->closed.load()) co_return Wake::Closed;
    auto waiter = std::make_shared<OneShot<Wake>>();
    {
      std::lock_guard lock(state_->waiters_mutex);
      std::erase_if(state_->waiters, [](const auto& w) { return w->given(); });
      state_->waiters.push_back(waiter);
    }
    // A change or the end between the tests above and the registration.
    if (has_changed()) {
      waiter->give(Wake::Changed);
    } else if (state_->closed.load()) {
      waiter->give(Wake::Closed);
    }
    if (due) {
      auto ex = co_await asio::this_coro::executor;
      clock::call_at(ex, *due, [waiter] { waiter->give(Wake::TimedOut); });
    }
    auto waiting = waiter->wait();
    const Wake why = co_await std::move(waiting);
    if (why == Wake::Changed) seen_ = state_->version.load();
    co_return why;
  }

 private:
  std::shared_ptr<internal::State<T>> state_;
  std::uint64_t seen_;
};

// A new watched value with its writer and a first reader.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<internal::State<T>>(std::move(initial));
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tessel_vuder::utils::watch
