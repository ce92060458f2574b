#pragma once

// Monotonic time in nanoseconds. Any thread.

#include <cstdint>
#include <ctime>

namespace mardel {

inline std::int64_t MonotonicNanoseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace mardel
