#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "vorna_video_paly/component/look.h"

namespace vorna::audio_style {

// The colours of the audio screen.
using look::audio::kAccent;
using look::audio::kBackground;
using look::audio::kBorder;
using look::audio::kDark;
using look::audio::kGrey;
using look::audio::kLightGrey;
using look::audio::kPaleBlue;
using look::audio::kVeryPaleGrey;

// The layout of the screen: the header, the content area and the record
// player at its left, the progress bar's left edge after them.
inline constexpr int kHeaderHeight = 32;
inline constexpr int kContentHeight = 174;
inline constexpr int kSideMargin = 16;
inline constexpr int kRecordSize = 140;
inline constexpr int kRecordGap = 16;
inline constexpr int kSliderLeft = kSideMargin + kRecordSize + kRecordGap;  // 172
inline constexpr int kHeadingHeight = 40;

// A packaged image of the audio screen.
inline QString image(const char* name) {
  return QStringLiteral(":/vorna_video_paly/assets/images/audio_player/") + QString::fromUtf8(name);
}

}  // namespace vorna::audio_style
