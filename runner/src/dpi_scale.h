#pragma once

namespace win_tulo_module {

// A window's origin and size.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// Logical pixels to the physical pixels of a monitor of `dpi`: each value
// times dpi / 96, truncated toward zero. Pure; any thread.
WindowRect scaleForDpi(const WindowRect& logical, unsigned int dpi);

}  // namespace win_tulo_module
