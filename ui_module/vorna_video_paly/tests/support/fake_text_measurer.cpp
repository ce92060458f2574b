/*
 * Adds up code point widths given for font size 10, then scales and rounds up: three default ones
 * at size 12 give 36.
 */
#include "fake_text_measurer.h"

#include <QString>
#include <cmath>

namespace app_test {

vorna::TextSize FakeTextMeasurer::measure(std::string_view text, double fontSize, int) const {
  ++calls;
  double width = 0;
  for (char32_t c : QString::fromUtf8(text.data(), qsizetype(text.size())).toStdU32String()) {
    auto found = widths.find(c);
    width += found != widths.end() ? found->second : unitWidth;
  }
  return {std::ceil(width * fontSize / 10), std::ceil(fontSize)};
}

}  // namespace app_test
