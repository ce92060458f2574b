/*
 * Pins down the conversions between UTF-16 and UTF-8 in their strict and lenient forms. Two tables
 * feed one input to both forms: the strict one must give the exact text or nullopt, the lenient
 * one must put U+FFFD in place of what is malformed. The last two tests check a round trip at the
 * edges of the encoded lengths and which calls touch the last-error value.
 */
#include "pexa/win/wide_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pexa/win/last_error.h"

namespace pexa::win {
namespace {

using namespace std::string_literals;

struct Utf16Case {
  const char* name;
  std::u16string wide;
  std::optional<std::string> strict;  // nullopt: strict conversion fails
  std::string lenient;
};

TEST(WideTextTest, Utf16ToUtf8Table) {
  // Some literals are split because a hex escape takes in all hex digits that follow: "\x80b"
  // would read the b as part of the number. The s suffix keeps text after an embedded NUL, which a
  // plain literal would lose when turned into a string.
  const Utf16Case cases[] = {
      {"empty", u"", ""s, ""},
      {"ascii", u"InstallLocation", "InstallLocation"s, "InstallLocation"},
      {"two and three bytes", u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"s, "\xc3\xa9\xe4\xb8\xad"},
      {"surrogate pair", u"a\U0001F600b",
       "a\xf0\x9f\x98\x80"
       "b"s,
       "a\xf0\x9f\x98\x80"
       "b"},
      {"last plane", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"s, "\xf4\x8f\xbf\xbf"},
      {"embedded nul kept", u"a\0b"s, "a\0b"s, "a\0b"s},
      {"lone high",
       u"a\xD800"
       "b"s,
       std::nullopt,
       "a\xef\xbf\xbd"
       "b"},
      {"lone low", u"\xDC00"s, std::nullopt, "\xef\xbf\xbd"},
      {"high at end", u"x\xDBFF"s, std::nullopt, "x\xef\xbf\xbd"},
      {"reversed pair", u"\xDC00\xD800"s, std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"two highs then low", u"\xD800\xD800\xDC00"s, std::nullopt, "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8Strict(c.wide), c.strict);
    EXPECT_EQ(ToUtf8Lenient(c.wide), c.lenient);
  }
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::optional<std::u16string> strict;
  std::u16string lenient;
};

TEST(WideTextTest, Utf8ToUtf16Table) {
  // One U+FFFD stands for a truncated but so far valid prefix, so e4 b8 at the end gives one. In
  // e0 80 af the 80 cannot follow e0, so each of the three bytes gets its own.
  const Utf8Case cases[] = {
      {"empty", "", u""s, u""},
      {"ascii", "abc", u"abc"s, u"abc"},
      {"four bytes to pair", "\xf0\x9f\x98\x80", u"\U0001F600"s, u"\U0001F600"},
      {"embedded nul kept", "a\0b"s, u"a\0b"s, u"a\0b"s},
      {"bad lead",
       "a\xff"
       "b",
       std::nullopt, u"a\uFFFDb"},
      {"stray continuation", "\x80", std::nullopt, u"\uFFFD"},
      {"overlong slash", "\xc0\xaf", std::nullopt, u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
      {"above last plane", "\xf4\x90\x80\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xe4\xb8", std::nullopt, u"a\uFFFD"},
      {"truncated before ascii",
       "\xf0\x9f\x98"
       "z",
       std::nullopt, u"\uFFFDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf16Strict(c.utf8), c.strict);
    EXPECT_EQ(ToUtf16Lenient(c.utf8), c.lenient);
  }
}

TEST(WideTextTest, RoundTripOfEveryPlaneBoundary) {
  // These are the first and last code points of the one, two, three and four byte forms, less
  // U+0000: 9 UTF-16 units that become 1+2+2+3+3+4+4 = 19 bytes.
  std::u16string wide = u"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF";
  auto utf8 = ToUtf8Strict(wide);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(ToUtf16Strict(*utf8), wide);
}

TEST(WideTextTest, OnlyStrictFailureSetsLastError) {
  // A marker value that must outlast a strict success and a lenient replacement; the failing
  // strict call comes last because it overwrites it.
  SetLastError(42);
  EXPECT_TRUE(ToUtf8Strict(u"ok"));
  EXPECT_EQ(ToUtf8Lenient(u"\xD800"s), "\xef\xbf\xbd");
  EXPECT_EQ(GetLastError(), 42u);
  EXPECT_FALSE(ToUtf16Strict("\xff"));
  EXPECT_EQ(GetLastError(), error::kNoUnicodeTranslation);
}

}  // namespace
}  // namespace pexa::win
