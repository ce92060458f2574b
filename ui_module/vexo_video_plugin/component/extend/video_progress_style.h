#pragma once

namespace vexo {

// The style of a progress bar: two numbers whose meaning lies with the bar
// that takes it (the audio screen passes 3.0 and 6.0).
struct VideoProgressStyle {
  double first = 0.0;
  double second = 0.0;
};

}  // namespace vexo
