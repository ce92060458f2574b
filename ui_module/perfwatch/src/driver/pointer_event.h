#pragma once

#include <chrono>
#include <cstdint>

namespace perfwatch {

// What happened to the pointer.
enum class PointerPhase { down, move, up, cancel, hover, scroll };

// One pointer event of the UI toolkit, as the root binding dispatched it.
struct PointerEvent {
  PointerPhase phase = PointerPhase::down;
  // Position in logical pixels of the view.
  double x = 0;
  double y = 0;
  // The pointer (finger, mouse) the event belongs to.
  std::int64_t pointer = 0;
  // Whether the toolkit delivered it transformed into a nested view's space.
  bool transformed = false;
  // Engine monotonic time of the event.
  std::chrono::microseconds timeStamp{0};

  // A press: a pointer-down event, also in its transformed form.
  bool isPress() const { return phase == PointerPhase::down; }

  bool operator==(const PointerEvent&) const = default;
};

}  // namespace perfwatch
