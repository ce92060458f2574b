/*
 * Checks the texts shown for durations, file sizes and titles that must fit a given width.
 * Durations and sizes are tables placed around the points where the format changes, such as one
 * hour or one unit of 1024. The fitting tests replace the text measurer with a fake of known
 * widths, so each cut can be worked out by hand. The last test measures without that fake and
 * therefore checks only relations between sizes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_text_measurer.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

TEST(TimeFormatTest, FormatDuration) {
  struct Case {
    std::int64_t seconds;
    bool showHours;
    const char* expected;
  };
  // Hours appear from 3600 seconds on, or at once when showHours is set, so 59 gives "00:00:59".
  // They are not capped: 360000 seconds are 100 hours.
  const Case cases[] = {
      {0, false, "00:00"},        {59, false, "00:59"},         {59, true, "00:00:59"},
      {61, false, "01:01"},       {3599, false, "59:59"},       {3600, false, "01:00:00"},
      {36000, false, "10:00:00"}, {360000, false, "100:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(CommonUtil::formatDuration(c.seconds, c.showHours), c.expected);
  }
}

TEST(TimeFormatTest, Hms) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00"}, {5, "00:05"}, {3599, "59:59"}, {3600, "01:00:00"}, {360000, "100:00:00"}};
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(TimeUtil::hms(seconds), expected);
  }
}

TEST(TimeFormatTest, FormatMsCapsHours) {
  // Milliseconds are cut to whole seconds, so 3,599,999 stays at "59:59". Anything above a day
  // shows as "24:00:00", as with 90,000,000 (25 hours), and negative input shows as zero.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00"},
      {61'000, "01:01"},
      {600'000, "10:00"},
      {3'599'999, "59:59"},
      {3'600'000, "01:00:00"},
      {36'000'000, "10:00:00"},
      {86'400'000, "24:00:00"},
      {90'000'000, "24:00:00"},
      {-5'000, "00:00"},
  };
  for (const auto& [ms, expected] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(CommonUtil::formatMs(ms), expected);
  }
}

TEST(SizeFormatTest, FormatFileSize) {
  // The unit changes only above its limit: 1,073,741,824 bytes still read "1024.0 MB", and one
  // byte more gives "1.0 G". The number is rounded to a whole before ".0" is added, so the decimal
  // is always zero.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.0 KB"},
      {512, "1.0 KB"},  // halves away from zero
      {511, "0.0 KB"},
      {1'048'576, "1024.0 KB"},
      {3 * 1'048'576, "3.0 MB"},
      {1'073'741'824, "1024.0 MB"},
      {1'073'741'825, "1.0 G"},
      {5'905'580'032, "6.0 G"},  // 5.5 GiB rounds up
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(CommonUtil::formatFileSize(bytes), expected);
  }
}

TEST(SizeFormatTest, FileSize) {
  // Two decimals appear only when there is a remainder, but its test is coarser than the unit
  // shown: 1,049,600 bytes are exactly 1025 KB and print as "1 MB", while 1,048,577 bytes are no
  // whole number of KB and print as "1.00 MB".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "1.50 KB"},
      {2048, "2 KB"},
      {1'049'600, "1 MB"},
      {1'048'577, "1.00 MB"},
      {5'368'709'120, "5 GB"},
      {1'099'511'627'776, "1 TB"},
      {1'125'899'906'842'624, "1 PB"},
      {1'152'921'504'606'846'976, "1024.00 PB"},  // 1024^6: PB keeps 2 decimals
  };
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CommonUtil::fileSize(size), expected);
  }
  EXPECT_EQ(CommonUtil::fileSize("1536"), "1.50 KB");
}

TEST(SizeFormatTest, FileSizeRejectsNonNumbers) {
  // The whole text must be a decimal integer, so even the trailing blank in "12 " is refused.
  for (const char* text : {"abc", "", "1.5", "0x10", "12 "}) {
    SCOPED_TRACE(text);
    try {
      CommonUtil::fileSize(std::string_view(text));
      // Reached only when the call returns normally; without it a text that is wrongly accepted
      // would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_TRUE(std::string_view(error.what()).starts_with("Can not parse the size parameter: "))
          << error.what();
    }
  }
}

class FormatTextTest : public ::testing::Test {
 protected:
  // Every code point is 10 px wide at size 10.
  app_test::TextMeasurerScope measurer;
};

TEST_F(FormatTextTest, FittingTextIsUnchanged) {
  // Five characters take exactly 50 px, so the limit is inclusive. In the last check a width of 0
  // means no limit.
  EXPECT_EQ(CommonUtil::formatText("abcde", 10, 1, 50), "abcde");
  EXPECT_EQ(CommonUtil::formatText("", 10, 1, 50), "");
  EXPECT_EQ(CommonUtil::formatText("abcdefgh", 10, 1, 0), "abcdefgh");
}

// The three dots are measured too: of ten places in 100 px they take three, which leaves seven
// characters on the line that is cut. Earlier lines are filled completely.
TEST_F(FormatTextTest, CutsTheLastLineWithEllipsis) {
  // One line of 10 characters, text twice as wide.
  EXPECT_EQ(CommonUtil::formatText("abcdefghijklmnopqrst", 10, 1, 100), "abcdefg...");
  // Two lines: the first filled, the second cut.
  EXPECT_EQ(CommonUtil::formatText("abcdefghijklmnopqrstuvwxyz", 10, 2, 100),
            "abcdefghij\nklmnopq...");
  // Two lines that fit: no ellipsis.
  EXPECT_EQ(CommonUtil::formatText("abcdefghijklmno", 10, 2, 100), "abcdefghij\nklmno");
}

TEST_F(FormatTextTest, SingleOverWideCharacterEndsAfterMaxLines) {
  // No character fits on a line now, so lines come out empty. The limit on lines has to end the
  // work, since the text itself never gets shorter.
  measurer->widths[U'W'] = 500;
  EXPECT_EQ(CommonUtil::formatText("WWW", 10, 3, 100), "\n\n...");
  EXPECT_EQ(CommonUtil::formatText("WWW", 10, 1, 100), "...");
}

TEST_F(FormatTextTest, NeverSplitsACharacterOutsideTheBasicPlane) {
  // "a😀b😀c😀d" with each code point 10 px: 3 code points fit in 30 px.
  std::string text = "a\U0001F600b\U0001F600c\U0001F600d";
  EXPECT_EQ(CommonUtil::formatText(text, 10, 3, 30), "a\U0001F600b\n\U0001F600c\U0001F600\nd");
  // Four places minus three dots leave one code point. With 50 px below, two remain, and each
  // emoji must survive whole although it takes two UTF-16 units.
  std::string cut = CommonUtil::formatText(text, 10, 1, 40);
  EXPECT_EQ(cut, "a...");
  std::string emoji;
  for (int i = 0; i < 6; ++i) emoji += "\U0001F600";
  EXPECT_EQ(CommonUtil::formatText(emoji, 10, 1, 50), "\U0001F600\U0001F600...");
}

// Real font sizes differ between machines, so no fixed pixel values are expected. A size that
// equals its own ceiling is a whole number.
TEST(TextWidthTest, FontMetricsGrowWithTheTextAndAreWholePixels) {
  TextSize shortSize = CommonUtil::getTextWidth("ab", 14, 400);
  TextSize longSize = CommonUtil::getTextWidth("abababab", 14, 400);
  EXPECT_GT(shortSize.width, 0);
  EXPECT_GT(longSize.width, shortSize.width);
  EXPECT_EQ(shortSize.width, std::ceil(shortSize.width));
  EXPECT_EQ(shortSize.height, std::ceil(shortSize.height));
  EXPECT_GT(CommonUtil::getTextWidth("ab", 28, 400).width, shortSize.width);
}

}  // namespace
}  // namespace vorna
