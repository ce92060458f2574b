/*
 * Measures text with Qt font metrics behind a replaceable instance, so that callers can be given
 * another measurer.
 */
#include "vorna_video_paly/utils/text_measurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

// Measures with the GUI toolkit's default font at the given pixel size.
class FontMetricsMeasurer final : public TextMeasurer {
 public:
  TextSize measure(std::string_view text, double fontSize, int fontWeight) const override {
    QFont font;
    // Qt needs a pixel size above zero: 13.5 rounds to 14, while 0.3 rounds to 0 and is raised to
    // 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(fontWeight, 1, 1000)));
    QFontMetricsF metrics(font);
    // The length is passed along because a string_view need not end in a null character.
    QSizeF size = metrics.size(0, QString::fromUtf8(text.data(), qsizetype(text.size())));
    // Rounding up keeps the box from being smaller than the text: 40.2 becomes 41.
    return {std::ceil(size.width()), std::ceil(size.height())};
  }
};

using TextMeasurerSlot = internal::InstanceSlot<const TextMeasurer, FontMetricsMeasurer>;

}  // namespace

const TextMeasurer& TextMeasurer::instance() {
  return TextMeasurerSlot::get();
}

void TextMeasurer::setInstance(std::shared_ptr<const TextMeasurer> measurer) {
  TextMeasurerSlot::set(std::move(measurer));
}

}  // namespace vorna
