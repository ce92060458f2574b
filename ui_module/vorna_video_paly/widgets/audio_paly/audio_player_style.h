#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace vorna::audio_style {

// The colours of the audio screen.
inline const QColor kBackground{0xff, 0xff, 0xff};
inline const QColor kAccent = QColor::fromRgba(0xff0d53ff);
inline const QColor kDark = QColor::fromRgba(0xff1f2026);
inline const QColor kGrey = QColor::fromRgba(0xff6b6f7a);
inline const QColor kPaleBlue = QColor::fromRgba(0xffe6eeff);
inline const QColor kVeryPaleGrey = QColor::fromRgba(0xffc9ccd2);
inline const QColor kLightGrey = QColor::fromRgba(0xfff2f3f5);
inline const QColor kBorder = QColor::fromRgba(0xffebecef);

// The layout of the screen: the header, the content area and the record
// player at its left, the progress bar's left edge after them.
inline constexpr int kHeaderHeight = 32;
inline constexpr int kContentHeight = 174;
inline constexpr int kSideMargin = 16;
inline constexpr int kRecordSize = 140;
inline constexpr int kRecordGap = 16;
inline constexpr int kSliderLeft = kSideMargin + kRecordSize + kRecordGap;  // 172
inline constexpr int kHeadingHeight = 40;

inline QFont font(int pixelSize, bool bold = false) {
  QFont result;
  result.setPixelSize(pixelSize);
  result.setBold(bold);
  return result;
}

// A packaged image of the audio screen.
inline QString image(const char* name) {
  return QStringLiteral(":/vorna_video_paly/assets/images/audio_player/") + QString::fromUtf8(name);
}

}  // namespace vorna::audio_style
