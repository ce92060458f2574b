#pragma once

#include <cstdint>

namespace perfwatch {

// The engine's timing of one drawn frame, in microseconds of the monotonic
// clock.
struct FrameTiming {
  std::int64_t buildStartMicros = 0;
  std::int64_t buildFinishMicros = 0;
  std::int64_t rasterStartMicros = 0;
  std::int64_t rasterFinishMicros = 0;

  bool operator==(const FrameTiming&) const = default;
};

}  // namespace perfwatch
