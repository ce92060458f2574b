#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// A value behind a lock of its own that remembers when a holder failed: an
// exception that leaves while the lock is held marks it broken for good, and
// later users decide what a broken lock means to them (a fixed answer, or a
// failure of their own task). Any thread.
namespace tessel_vuder::utils {

// Thrown where a broken lock is fatal to the calling task.
class BrokenLock : public std::runtime_error {
 public:
  explicit BrokenLock(const std::string& what) : std::runtime_error(what) {}
};

// The text that follows "reason>? " in the lines about a broken lock.
inline constexpr const char* kBrokenLockReason =
    "PoisonError { .. } (a task failed while it held the lock)";

template <typename T>
class Guarded {
 public:
  // Exclusive access while it lives. Movable, so `lock` can hand it out.
  class Access {
   public:
    explicit Access(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ && std::uncaught_exceptions() > exceptions_)
        owner_->broken_.store(true, std::memory_order_release);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Access to the value; none when the lock is broken.
  std::optional<Access> lock() {
    Access access(*this);
    if (broken_.load(std::memory_order_acquire)) return std::nullopt;
    return std::optional<Access>(std::move(access));
  }

  // Access to the value; throws BrokenLock naming `what` when the lock is broken.
  Access lock_or_throw(const char* what) {
    auto access = lock();
    if (!access) throw BrokenLock(std::string("broken lock: ") + what);
    return std::move(*access);
  }

  // A copy of the value, or none when the lock is broken.
  std::optional<T> copy() {
    auto access = lock();
    if (!access) return std::nullopt;
    return **access;
  }

  bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> broken_{false};
};

}  // namespace tessel_vuder::utils
