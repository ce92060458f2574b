// The layout rules of the AI tab's chapter block: tab bar, fold entry,
// section rows and the mind map's failed placeholder, as plain functions.

#include "vorna_video_paly/biz/ai/ai_section_layout.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace layout = vorna::ai_section_layout;

TEST(AiSectionLayout, TabSeparatorUnderlineAndFoldEntry) {
  // A tab of 60 × 46 at x 85: the separator 12 px after its right edge,
  // centred in the bar; the bar centred under the label, 5 px above its
  // last pixel row.
  const QRect tab(85, 0, 60, 46);
  EXPECT_EQ(layout::tabSeparator(tab, 46), QRect(156, 17, 1, 12));
  EXPECT_EQ(layout::tabUnderline(tab), QRectF(106, 40, 16, 3));
  // The next tab starts past both gaps and the separator.
  EXPECT_EQ(tab.right() + 1 + layout::kTabSpacing, 170);

  EXPECT_EQ(layout::foldEntrySize(24), QSize(50, 22));
  EXPECT_EQ(layout::foldTextRect({50, 22}), QRect(6, 0, 24, 22));
  EXPECT_EQ(layout::foldArrowCentre({50, 22}), QPointF(38, 11));
}

TEST(AiSectionLayout, RowTitleLineFromIconToArrow) {
  const QRect time = layout::timeRect(34);
  EXPECT_EQ(time, QRect(32, 14, 34, 20));
  EXPECT_EQ(layout::dashRect(time), QRect(66, 14, 16, 20));
  EXPECT_EQ(layout::headlineLeft(time), 82);
  // 306 − 12 − 16 − 8 − 82.
  EXPECT_EQ(layout::headlineWidth(306, time), 188);
  EXPECT_EQ(layout::headlineLine(306, time, 0), QRect(82, 14, 224, 20));
  EXPECT_EQ(layout::headlineLine(306, time, 1), QRect(82, 34, 224, 20));
  EXPECT_EQ(layout::arrowRect(306), QRect(278, 16, 16, 16));
  EXPECT_EQ(layout::playIconPosition(), QPointF(12, 17));
}

TEST(AiSectionLayout, RowHeightsAndTheOpenSummary) {
  struct Case {
    int headlineLines;
    std::optional<int> summaryLines;
    int height;
  };
  const Case cases[] = {
      {1, std::nullopt, 48},  // 14 + 20 + 14
      {0, std::nullopt, 48},  // an empty headline still takes a line
      {2, std::nullopt, 68},
      {1, 2, 109},  // + 10 + 1 + 10 + 2 × 20
      {2, 0, 109},  // an empty summary still takes a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headlineLines);
    SCOPED_TRACE(c.summaryLines.value_or(-1));
    EXPECT_EQ(layout::rowHeight(c.headlineLines, c.summaryLines), c.height);
  }
  const QRect summary = layout::summaryRect(306, 1, 2);
  EXPECT_EQ(summary, QRect(12, 55, 282, 40));
  EXPECT_EQ(layout::summaryLine(summary, 1), QRect(12, 75, 282, 20));
  EXPECT_EQ(layout::summarySeparator(summary), QRect(12, 44, 282, 1));
  EXPECT_EQ(layout::summaryRect(306, 2, 1).top(), 75);
}

TEST(AiSectionLayout, TheFailedMindMapCentresIconAndTextAsOneRun) {
  // (322 − 16 − 6 − 60) / 2 = 120.
  EXPECT_EQ(layout::failIconPosition({322, 197}, 60), QPointF(120, 90.5));
  EXPECT_EQ(layout::failTextRect({322, 197}, 60), QRect(142, 0, 61, 197));
  // An odd remainder rounds towards the left.
  EXPECT_EQ(layout::failIconPosition({322, 197}, 61).x(), 119);
}

}  // namespace
