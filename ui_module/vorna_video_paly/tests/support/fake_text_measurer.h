#pragma once

#include <map>
#include <memory>

#include "installed.h"
#include "vorna_video_paly/utils/text_measurer.h"

namespace app_test {

// Deterministic measurer: every code point is `unitWidth` pixels wide at font
// size 10 (scaled linearly with the size) unless `widths` gives it another
// width; the height is the font size. Counts its calls.
class FakeTextMeasurer final : public vorna::TextMeasurer {
 public:
  explicit FakeTextMeasurer(double unitWidth = 10) : unitWidth(unitWidth) {}
  vorna::TextSize measure(std::string_view text, double fontSize, int fontWeight) const override;

  double unitWidth;
  std::map<char32_t, double> widths;
  mutable int calls = 0;
};

// A FakeTextMeasurer installed as vorna::TextMeasurer::instance().
using TextMeasurerScope = Installed<FakeTextMeasurer, &vorna::TextMeasurer::setInstance>;

}  // namespace app_test
