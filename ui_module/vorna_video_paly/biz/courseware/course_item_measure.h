#pragma once

#include <QFont>
#include <QRectF>
#include <string>
#include <vector>

// The measures of a slide item in the courseware list: how many lines its
// summary takes, the cut text shown while it is collapsed, and the item's
// height; and the dashed timeline between the slides. Pure functions, UI
// event loop only (text layout needs the GUI application).
namespace vorna::course {

// Width at which a summary is laid out, and at which its cut last line must
// fit (room for the expand control).
inline constexpr int kSummaryWidth = 240;
inline constexpr int kShortTextWidth = 208;
inline constexpr double kShortTextFontSize = 12;
inline constexpr int kLongLineCount = 3;
inline constexpr double kCollapsedLongHeight = 227;
// An item's height: the picture and its chrome, then each summary line, and
// a gap under a summary of at least one line.
inline constexpr double kItemChromeHeight = 166;
inline constexpr double kSummaryLineHeight = 17.5;
inline constexpr double kSummaryBottomGap = 10;

// The font summaries are measured in: the application's body font.
QFont summaryMeasureFont();

// Lines of a text: every piece between line breaks laid out as one
// paragraph at the summary width, an empty piece counting one line.
int calculateLineCount(const std::string& text, const QFont& font);
// The first pieces of a long summary that fit in two lines, then the next
// piece cut to the lines left at the short-text width.
std::string formatShortText(const std::string& summary, const QFont& font);

// What a slide item computes once when it is created.
struct CourseItemMeasure {
  int lineCount = 0;
  bool isLong = false;
  std::string shortText;  // only for a long summary
  double baseHeight = kItemChromeHeight;

  static CourseItemMeasure of(const std::string& summary, const QFont& font);
  // The item's height, collapsed or expanded.
  double itemHeight(bool expanded) const;
};

// A vertical dashed line filling its canvas.
struct DashPainter {
  double dashWidth = 1;
  double dashHeight = 2;
  double dashGap = 4;

  // The dashes, laid from the bottom up while there is room for one above
  // the canvas top plus its height.
  std::vector<QRectF> dashes(double canvasHeight) const;
};

}  // namespace vorna::course
