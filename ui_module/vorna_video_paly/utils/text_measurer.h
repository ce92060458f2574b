#pragma once

#include <memory>
#include <string_view>

namespace vorna {

// Size of a laid-out text in logical pixels, each rounded up to a whole pixel.
struct TextSize {
  double width = 0;
  double height = 0;

  bool operator==(const TextSize&) const = default;
};

// Lays a text out in one paragraph, left to right, with no width limit.
// UI event loop only (fonts need the GUI application).
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // text is UTF-8; fontWeight on the 100-900 scale (400 normal).
  virtual TextSize measure(std::string_view text, double fontSize, int fontWeight) const = 0;

  // The measurer in use; the built-in one measures with the default font.
  static const TextMeasurer& instance();
  // nullptr restores the built-in measurer.
  static void setInstance(std::shared_ptr<const TextMeasurer> measurer);
};

}  // namespace vorna
