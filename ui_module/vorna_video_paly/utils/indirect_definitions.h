/*
 * Manages the one heap object behind each holder, with a null pointer standing for the valueless
 * state. Assignments from a value or another filled holder reuse the existing T when there is one,
 * so its address stays the same; move assignment takes over the other holder's object instead.
 */
#pragma once

// The members of Indirect<T> that need the whole T. Included by the one source
// that instantiates Indirect<T> for its T (see indirect.h); T's header must
// come first.
#include <utility>

#include "vorna_video_paly/utils/indirect.h"

namespace vorna {

template <class T>
Indirect<T>::Indirect() : m_value(new T()) {}

template <class T>
Indirect<T>::Indirect(const T& value) : m_value(new T(value)) {}

template <class T>
Indirect<T>::Indirect(T&& value) : m_value(new T(std::move(value))) {}

template <class T>
Indirect<T>::Indirect(const Indirect& other)
    : m_value(other.m_value ? new T(*other.m_value) : nullptr) {}

template <class T>
Indirect<T>::~Indirect() {
  delete m_value;
}

template <class T>
Indirect<T>& Indirect<T>::operator=(const Indirect& other) {
  if (this == &other) return *this;
  if (!other.m_value) {
    // The pointer is cleared before the old value is destroyed.
    delete std::exchange(m_value, nullptr);
  } else if (m_value) {
    *m_value = *other.m_value;
  } else {
    m_value = new T(*other.m_value);
  }
  return *this;
}

template <class T>
Indirect<T>& Indirect<T>::operator=(Indirect&& other) noexcept {
  // The inner exchange empties the other holder, the outer one installs its pointer here and hands
  // back the old one for deletion; no T is copied or allocated.
  if (this != &other) delete std::exchange(m_value, std::exchange(other.m_value, nullptr));
  return *this;
}

template <class T>
Indirect<T>& Indirect<T>::operator=(const T& value) {
  if (m_value) {
    *m_value = value;
  } else {
    m_value = new T(value);
  }
  return *this;
}

template <class T>
Indirect<T>& Indirect<T>::operator=(T&& value) {
  if (m_value) {
    *m_value = std::move(value);
  } else {
    m_value = new T(std::move(value));
  }
  return *this;
}

template <class T>
bool Indirect<T>::operator==(const Indirect& other) const {
  // With at least one side null, the pointers match only if both are.
  if (!m_value || !other.m_value) return m_value == other.m_value;
  return *m_value == *other.m_value;
}

}  // namespace vorna
