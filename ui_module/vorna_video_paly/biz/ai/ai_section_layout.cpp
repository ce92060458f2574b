/*
 * Computes the chapter block's geometry from plain sizes. The row functions chain from left to
 * right: the measured time box gives the dash, the dash gives the headline's start, and the row's
 * right edge gives its end. Painting, hit testing and height calculation share these results, so a
 * changed offset moves them together.
 */
#include "vorna_video_paly/biz/ai/ai_section_layout.h"

#include <algorithm>

namespace vorna::ai_section_layout {

QRect tabSeparator(const QRect& tab, int barHeight) {
  return {tab.right() + kTabGap, barHeight / 2 - kTabSeparatorHeight / 2, kTabSeparatorWidth,
          kTabSeparatorHeight};
}

// QRect::bottom() is the last pixel row inside the tab: a tab 60 × 30 at the origin gives left 29
// - 8 = 21 and top 29 - 5 = 24.
QRectF tabUnderline(const QRect& tab) {
  return {tab.center().x() - kTabBarWidth / 2.0, double(tab.bottom() - kTabBarRise),
          double(kTabBarWidth), double(kTabBarHeight)};
}

QSize foldEntrySize(int textWidth) {
  return {kFoldInset + textWidth + kFoldArrowGap + kFoldArrow + kFoldInset, kFoldHeight};
}

// Inverts foldEntrySize: a 24 px label makes an entry 50 px wide, and the text box gets 6 to 30
// back.
QRect foldTextRect(QSize entry) {
  const int textRight = entry.width() - kFoldInset - kFoldArrow - kFoldArrowGap;
  return {kFoldInset, 0, textRight - kFoldInset, entry.height()};
}

QPointF foldArrowCentre(QSize entry) {
  return {entry.width() - kFoldInset - kFoldArrow / 2.0, entry.height() / 2.0};
}

QPointF playIconPosition() {
  return {double(kRowPadding), kRowTop + (kLine - kPlayIcon) / 2.0};
}

QRect timeRect(int timeWidth) {
  return {kRowPadding + kPlayIcon + kTimeGap, kRowTop, timeWidth, kLine};
}

// QRect::right() is inclusive, hence the + 1: a 50 px time covers 32 to 81 and the dash starts at
// 82.
QRect dashRect(const QRect& time) {
  return {time.right() + 1, kRowTop, kDashWidth, kLine};
}

int headlineLeft(const QRect& time) {
  return dashRect(time).right() + 1;
}

int headlineWidth(int rowWidth, const QRect& time) {
  return rowWidth - kRowPadding - kArrowBox - kHeadlineEnd - headlineLeft(time);
}

QRect headlineLine(int rowWidth, const QRect& time, int line) {
  const int left = headlineLeft(time);
  return {left, kRowTop + line * kLine, rowWidth - left, kLine};
}

QRect arrowRect(int rowWidth) {
  return {rowWidth - kRowPadding - kArrowBox, kRowTop + (kLine - kArrowBox) / 2, kArrowBox,
          kArrowBox};
}

int summaryWidth(int rowWidth) {
  return rowWidth - 2 * kRowPadding;
}

namespace {

// Text without lines still takes one line's height, so an empty headline or summary doesn't
// collapse the row.
int linesHeight(int lines) {
  return std::max(1, lines) * kLine;
}

// The summary's distance below the title: a gap, the line, a gap.
constexpr int kSummaryDrop = kSummaryGap + kSummaryLine + kSummaryGap;

}  // namespace

QRect summaryRect(int rowWidth, int headlineLines, int summaryLines) {
  const int top = kRowTop + linesHeight(headlineLines) + kSummaryDrop;
  return {kRowPadding, top, summaryWidth(rowWidth), linesHeight(summaryLines)};
}

QRect summaryLine(const QRect& summary, int line) {
  return {summary.left(), summary.top() + line * kLine, summary.width(), kLine};
}

QRect summarySeparator(const QRect& summary) {
  return {kRowPadding, summary.top() - kSummaryGap - kSummaryLine, summary.width(), kSummaryLine};
}

// No value means closed, while 0 means open with an empty summary. One title line gives 14 + 20 +
// 14 = 48 closed; two summary lines add 21 + 40, making 109.
int rowHeight(int headlineLines, std::optional<int> summaryLines) {
  int height = kRowTop + linesHeight(headlineLines) + kRowBottom;
  if (summaryLines) height += kSummaryDrop + linesHeight(*summaryLines);
  return std::max(height, kRowMinHeight);
}

QPointF failIconPosition(QSize box, int textWidth) {
  const int left = (box.width() - kFailIcon - kFailGap - textWidth) / 2;
  return {double(left), (box.height() - kFailIcon) / 2.0};
}

QRect failTextRect(QSize box, int textWidth) {
  const int left = int(failIconPosition(box, textWidth).x()) + kFailIcon + kFailGap;
  return {left, 0, textWidth + 1, box.height()};
}

}  // namespace vorna::ai_section_layout
