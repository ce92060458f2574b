/*
 * Scales a window's origin and size by one factor: at 144 dpi, 1.5, so 101 becomes 151.
 */
#include "dpi_scale.h"

namespace win_tulo_module {

WindowRect scaleForDpi(const WindowRect& logical, unsigned int dpi) {
  const double factor = dpi / 96.0;
  const auto scale = [factor](int value) { return static_cast<int>(value * factor); };
  return {scale(logical.x), scale(logical.y), scale(logical.width), scale(logical.height)};
}

}  // namespace win_tulo_module
