#pragma once

#include <QColor>
#include <QImage>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

struct Stat;

// What the views of the AI tab's chapter block share: their colours, their
// tinted icons and their statistics. UI event loop only.
namespace ai_section {

inline constexpr char kTag[] = "ai_section";
inline constexpr char kClickPos[] = "click_pos";

inline const QColor kBright = look::kTextStrong;
inline const QColor kDim = look::kTextDim;
inline const QColor kAccent = look::kAccentAi;
inline const QColor kCard = look::kVeilCard;
inline const QColor kThinLine = look::kVeilLine;

// The asset `name` of the AI tab, `size` px square, tinted.
QImage icon(const char* name, int size, QColor tint);
// Reports `stat` with the video's business arguments and `extra`.
void report(const Stat& stat, JsonMap extra = {});

}  // namespace ai_section
}  // namespace vorna
