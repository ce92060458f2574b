/*
 * Checks the text helpers behind the series list: wrapping and shortening names, making text
 * breakable, printing dates and naming resolutions. The name cases run against a fake measurer of
 * fixed character width, so expected strings can be counted by hand. The date cases change the
 * process time zone and put it back afterwards.
 */
#include "vorna_video_paly/biz/series/series_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fake_text_measurer.h"

namespace vorna {
namespace {

// Every character is 14 px wide at the measured size (10 px at size 10), so
// a width of 14 * n holds n characters.
constexpr int chars(int n) {
  return 14 * n;
}

// The measurer scope has to live for the whole test, because the expected breaks rest on its fixed
// widths.
TEST(SeriesTextTest, FormatText) {
  app_test::TextMeasurerScope measurer;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string longName = letters + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> keyword;
    int maxWidth;
    std::string expected;
  };
  // Worked example: 36 characters at a width of 14 give a full first line, then 4 characters, 3
  // dots and the last 7, again 14. With the keyword QRS at width 20 the second line is 4 + 3 + 3 +
  // 3 + 7.
  const Case cases[] = {
      {"six characters stay even when too wide", "abcdef", std::nullopt, chars(2), "abcdef"},
      {"six UTF-16 units stay", "ab\U0001F600cd", std::nullopt, chars(1), "ab\U0001F600cd"},
      {"a zero width leaves the text", letters, std::nullopt, 0, letters},
      {"a name that fits", "abcdefgh", std::nullopt, chars(8), "abcdefgh"},
      {"two lines, longest fitting break", "abcdefghijkl", std::nullopt, chars(6) + 6,
       "abcdef\nghijkl"},
      {"a long name keeps its ending", letters + "0123456789", std::nullopt, chars(14),
       "abcdefghijklmn\nopqr...3456789"},
      {"a keyword on the visible part changes nothing", longName, "uvw", chars(20),
       "abcdefghijklmnopqrst\nuvwxyzABCD...3456789"},
      {"a keyword beyond what fits is shown between ellipses", longName, "QRS", chars(20),
       "abcdefghijklmnopqrst\nuvwx...QRS...3456789"},
      {"a keyword running into the ending keeps the text from it on", longName, "Z0123", chars(20),
       "abcdefghijklmnopqrst\nuvwxyz...Z0123456789"},
      {"a keyword too long to show falls back to the ending", longName, "ABCDEFGHIJKLMNO",
       chars(20), "abcdefghijklmnopqrst\nuvwxyzABCD...3456789"},
      {"a keyword that does not occur", longName, "nothing", chars(20),
       "abcdefghijklmnopqrst\nuvwxyzABCD...3456789"},
      {"not even the ending fits", letters, std::nullopt, chars(8), "abcdefgh\n...tuvwxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> keyword;
    if (c.keyword) keyword = *c.keyword;
    EXPECT_EQ(formatText(c.text, keyword, c.maxWidth), c.expected);
  }
}

TEST(SeriesTextTest, ToWrapLineString) {
  EXPECT_EQ(toWrapLineString(""), "");
  // The emoji takes two UTF-16 units but gets one zero-width space after it, so a pair is not
  // split.
  EXPECT_EQ(toWrapLineString("a\U0001F600b"), "a\u200B\U0001F600\u200Bb\u200B");
}

TEST(SeriesTextTest, FormatDateInLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because setenv below may invalidate the pointer from getenv.
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    const char* zone;
    std::int64_t ms;
    const char* expected;
  } cases[] = {
      {"UTC", 0, "1970-01-01 00:00"},
      {"UTC", -1, "1969-12-31 23:59"},
      {"UTC", 1'700'000'000'000, "2023-11-14 22:13"},
      {"CST-8", 0, "1970-01-01 08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // POSIX zone strings count westward, so CST-8 is eight hours ahead of UTC. The -1 ms case must
    // round down to the previous minute, not towards zero.
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(formatDate(c.ms), c.expected);
  }
  if (previous) {
    setenv("TZ", previous->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(SeriesTextTest, ConvertResolutions) {
  // Keys are case-sensitive: 2k is known, 2K is not.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"4k", "4K"},       {"2k", "2K"},    {"super", "超清"},       {"high", "高清"},
      {"normal", "标清"}, {"low", "流畅"}, {"dolby", std::nullopt}, {"2K", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(convertResolutions(key), expected);
  }
}

}  // namespace
}  // namespace vorna
