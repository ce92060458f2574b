#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

namespace vorna {

// The layout rules of the AI tab's chapter block: its tab bar, fold entry,
// section rows and mind-map placeholder, as plain functions of the sizes
// involved. The widgets draw what these return. Pure functions, any thread.
namespace ai_section_layout {

// --- Tab bar --------------------------------------------------------------

// The tabs, each as wide as its label, stand 12 px on either side of a
// 1 px separator 12 px high, centred in the bar's height. The selected
// tab's bar, 16 × 3 with rounded ends, is centred under its label, its top
// 5 px above the tab's last pixel row.
inline constexpr int kTabGap = 12;
inline constexpr int kTabSeparatorWidth = 1;
inline constexpr int kTabSeparatorHeight = 12;
inline constexpr int kTabSpacing = kTabGap + kTabSeparatorWidth + kTabGap;
inline constexpr int kTabBarWidth = 16;
inline constexpr int kTabBarHeight = 3;
inline constexpr int kTabBarRise = 5;

// The separator after `tab`, in a bar `barHeight` px high.
QRect tabSeparator(const QRect& tab, int barHeight);
// The selected tab's bar under `tab`.
QRectF tabUnderline(const QRect& tab);

// --- Fold entry -----------------------------------------------------------

// The label right-aligned 6 px in from the left, 2 px before the 12 px
// arrow, which stands 6 px in from the right; 22 px high.
inline constexpr int kFoldInset = 6;
inline constexpr int kFoldArrow = 12;
inline constexpr int kFoldArrowGap = 2;
inline constexpr int kFoldHeight = 22;

// The entry's size for a label `textWidth` px wide.
QSize foldEntrySize(int textWidth);
QRect foldTextRect(QSize entry);
QPointF foldArrowCentre(QSize entry);

// --- Section list and rows ------------------------------------------------

// The list keeps 8 px around and between its rows.
inline constexpr int kListPadding = 8;

// A card at least 48 px high, 12 px padding at the sides and 14 px above
// and below the title lines, 20 px each: the 14 px play icon, 6 px, the
// start time, a 16 px dash box, the headline up to 8 px before the 16 px
// arrow box at the right. While open, the summary follows 10 px below a
// 1 px line that stands 10 px under the title.
inline constexpr int kRowPadding = 12;
inline constexpr int kRowTop = 14;
inline constexpr int kRowBottom = 14;
inline constexpr int kLine = 20;
inline constexpr int kPlayIcon = 14;
inline constexpr int kTimeGap = 6;
inline constexpr int kDashWidth = 16;
inline constexpr int kHeadlineEnd = 8;
inline constexpr int kArrowBox = 16;
inline constexpr int kArrowIcon = 12;
inline constexpr int kSummaryGap = 10;
inline constexpr int kSummaryLine = 1;
inline constexpr int kRowMinHeight = 48;

QPointF playIconPosition();
// The start time's box for a time text `timeWidth` px wide.
QRect timeRect(int timeWidth);
QRect dashRect(const QRect& time);
// Where the headline starts, after the time and the dash.
int headlineLeft(const QRect& time);
// The room for the headline in a row `rowWidth` px wide.
int headlineWidth(int rowWidth, const QRect& time);
// Line `line` of the headline.
QRect headlineLine(int rowWidth, const QRect& time, int line);
QRect arrowRect(int rowWidth);
int summaryWidth(int rowWidth);
// The summary of an open row under `headlineLines` title lines (at least
// one each counts).
QRect summaryRect(int rowWidth, int headlineLines, int summaryLines);
// Line `line` of the summary.
QRect summaryLine(const QRect& summary, int line);
// The thin line above the summary.
QRect summarySeparator(const QRect& summary);
// The row's height: the title lines, and the summary's lines while open.
int rowHeight(int headlineLines, std::optional<int> summaryLines);

// --- Mind map -------------------------------------------------------------

// The failed placeholder: the 16 px tip icon, 6 px, the text, centred as
// one run in the picture's box.
inline constexpr int kFailIcon = 16;
inline constexpr int kFailGap = 6;

QPointF failIconPosition(QSize box, int textWidth);
QRect failTextRect(QSize box, int textWidth);

}  // namespace ai_section_layout
}  // namespace vorna
