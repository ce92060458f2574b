#pragma once

#include <utility>

namespace vorna {

// An owned value of T on the heap, copied, moved and compared as a value, so
// that a record can hold a T that its header only declares: readers of the
// record that never touch the T need not see its header.
//
// What needs the whole T (making, copying, destroying and comparing the value)
// is defined in "indirect_definitions.h" and instantiated once, in the
// source beside T's header:
//
//   #include "vorna_video_paly/utils/indirect_definitions.h"
//   template class vorna::Indirect<vorna::DocState>;
//
// and declared `extern template class Indirect<DocState>;` where the holder is
// named, so that no other source tries to instantiate it.
//
// A holder moved from holds no value (valueless_after_move()); it may only be
// assigned, destroyed, copied (the copy holds no value either) or compared
// (equal to another valueless holder only). Everything else needs a value.
template <class T>
class Indirect {
 public:
  // A value-initialised T.
  Indirect();
  explicit Indirect(const T& value);
  explicit Indirect(T&& value);
  Indirect(const Indirect& other);
  Indirect(Indirect&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
  ~Indirect();

  Indirect& operator=(const Indirect& other);
  Indirect& operator=(Indirect&& other) noexcept;
  // Replaces the held value (gives one to a valueless holder).
  Indirect& operator=(const T& value);
  Indirect& operator=(T&& value);

  T& operator*() & { return *m_value; }
  const T& operator*() const& { return *m_value; }
  T* operator->() { return m_value; }
  const T* operator->() const { return m_value; }

  bool valueless_after_move() const noexcept { return m_value == nullptr; }

  // The held values compared; two valueless holders are equal.
  bool operator==(const Indirect& other) const;

  void swap(Indirect& other) noexcept { std::swap(m_value, other.m_value); }
  friend void swap(Indirect& a, Indirect& b) noexcept { a.swap(b); }

 private:
  T* m_value;
};

}  // namespace vorna
