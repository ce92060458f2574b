/*
 * Measures an item's summary with Qt's text layout and derives the item's heights, its shortened
 * text and the dash rectangles. CourseItemMeasure::of counts the wrapped lines first, since isLong
 * and baseHeight follow from that count; itemHeight then only picks a height. The results hold
 * only for the font passed in and for kSummaryWidth.
 */
#include "vorna_video_paly/biz/courseware/course_item_measure.h"

#include <QGuiApplication>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna::course {
namespace {

// Empty pieces are kept: "a\n\nb" gives "a", "" and "b", so blank lines count towards the height.
std::vector<QString> pieces(const std::string& text) {
  std::vector<QString> out;
  for (const QString& piece : QString::fromStdString(text).split('\n')) out.push_back(piece);
  return out;
}

int paragraphLines(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  int lines = 0;
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text the line takes, so it must be set before the next
    // createLine.
    line.setLineWidth(kSummaryWidth);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QFont summaryMeasureFont() {
  return QGuiApplication::font();
}

int calculateLineCount(const std::string& text, const QFont& font) {
  // No summary takes no line (not one empty piece).
  if (text.empty()) return 0;
  int count = 0;
  for (const QString& piece : pieces(text))
    count += piece.isEmpty() ? 1 : paragraphLines(piece, font);
  return count;
}

std::string formatShortText(const std::string& summary, const QFont& font) {
  std::string result;
  int used = 0;
  for (const QString& piece : pieces(summary)) {
    const QString trimmed = piece.trimmed();
    const int lines = trimmed.isEmpty() ? 1 : paragraphLines(trimmed, font);
    // With pieces of 1 and 3 lines, the first is kept whole and, as 1 + 3 exceeds 2, the second is
    // shortened with one line fewer to spend. Later pieces are dropped.
    if (used + lines > 2) {
      return result + CommonUtil::formatText(trimmed.toStdString(), kShortTextFontSize,
                                             kLongLineCount - used, kShortTextWidth);
    }
    result += trimmed.toStdString() + "\n";
    used += lines;
  }
  return result;
}

CourseItemMeasure CourseItemMeasure::of(const std::string& summary, const QFont& font) {
  CourseItemMeasure measure;
  measure.lineCount = calculateLineCount(summary, font);
  measure.isLong = measure.lineCount > kLongLineCount;
  if (measure.isLong) measure.shortText = formatShortText(summary, font);
  // The bottom gap is added only when there is text, so an empty summary leaves just
  // kItemChromeHeight.
  measure.baseHeight = kItemChromeHeight + kSummaryLineHeight * measure.lineCount +
                       (measure.lineCount > 0 ? kSummaryBottomGap : 0);
  return measure;
}

// A short item ignores the expanded flag, and a collapsed long one has the same height whatever
// its line count.
double CourseItemMeasure::itemHeight(bool expanded) const {
  if (!isLong) return baseHeight;
  return expanded ? baseHeight + 22 : kCollapsedLongHeight;
}

std::vector<QRectF> DashPainter::dashes(double canvasHeight) const {
  std::vector<QRectF> out;
  // Dashes run from the bottom up. With height 11, dash 4 and gap 2 they cover 7 to 11 and 1 to 5,
  // leaving the top 1 blank. Dash plus gap must be above 0 for the loop to end.
  for (double y = canvasHeight; y > dashHeight; y -= dashHeight + dashGap)
    out.push_back(QRectF(QPointF(0, y - dashHeight), QPointF(dashWidth, y)));
  return out;
}

}  // namespace vorna::course
