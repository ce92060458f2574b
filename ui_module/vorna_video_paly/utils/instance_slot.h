#pragma once

#include <memory>

namespace vorna::internal {

// Holds the one replaceable instance of a seam: the built-in Default is made
// on first use, and tests or later layers put another in its place.
template <class T, class Default>
class InstanceSlot {
 public:
  static T& get() {
    auto& held = current();
    if (!held) held = std::make_shared<Default>();
    return *held;
  }
  // nullptr restores the built-in instance at the next get().
  static void set(std::shared_ptr<T> instance) { current() = std::move(instance); }

 private:
  static std::shared_ptr<T>& current() {
    static std::shared_ptr<T> held;
    return held;
  }
};

}  // namespace vorna::internal
