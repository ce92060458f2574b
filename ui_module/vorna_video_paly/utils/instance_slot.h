#pragma once

#include <functional>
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

// Holds one instance of a service that is created on first use: get() builds
// it with the installed factory (the built-in Default when none is set).
// Tests install a factory to see the creation itself.
template <class T, class Default>
class FactorySlot {
 public:
  using Factory = std::function<std::shared_ptr<T>()>;

  static T& get() {
    auto& held = current();
    if (!held) held = factory() ? factory()() : std::make_shared<Default>();
    return *held;
  }
  static bool created() { return current() != nullptr; }
  // Forgets the instance; nullptr restores the built-in factory.
  static void setFactory(Factory make) {
    current() = nullptr;
    factory() = std::move(make);
  }

 private:
  static std::shared_ptr<T>& current() {
    static std::shared_ptr<T> held;
    return held;
  }
  static Factory& factory() {
    static Factory held;
    return held;
  }
};

}  // namespace vorna::internal
