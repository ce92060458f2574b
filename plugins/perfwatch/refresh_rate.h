#pragma once

#include <optional>

namespace perfwatch {

// The refresh rate of the primary screen's current mode in hertz, or nothing when there
// is no screen to ask (no GUI application, no screen). Window thread only.
std::optional<double> PrimaryScreenRefreshRate();

}  // namespace perfwatch
