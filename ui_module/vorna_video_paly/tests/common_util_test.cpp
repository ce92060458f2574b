/*
 * Checks the helpers for cookies, digests, addresses and lists as pure functions, mostly with
 * tables of input and expected result. The common pattern is leniency: a bad cookie piece is
 * dropped while its neighbours stay, and an address that cannot be parsed still gets a cache key.
 */
#include <gtest/gtest.h>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {

// Lets GoogleTest print readable cookies on failure. It has to stay in the namespace of Cookie,
// where argument-dependent lookup finds it.
void PrintTo(const Cookie& cookie, std::ostream* out) { *out << cookie.name << "=" << cookie.value; }

namespace {

TEST(StrToCookiesTest, SplitsTrimmedPiecesAndSkipsInvalidOnes) {
  using Cookies = std::vector<Cookie>;
  // A piece splits at its first "=", so "a=x=y" gives the value "x=y". An empty value is allowed,
  // an empty name is not. Quotes must be closed and remain part of the value.
  const std::pair<const char*, Cookies> cases[] = {
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1; ;b", {{"a", "1"}}},
      {"novalue", {}},
      {"", {}},
      {"a=", {{"a", ""}}},
      {"=1", {}},
      {"a=x=y", {{"a", "x=y"}}},       // "=" is a cookie octet
      {"a=x,y", {}},
      {"a b=1; c=2", {{"c", "2"}}},    // a blank inside the name
      {"a=1 2;c=3", {{"c", "3"}}},     // a blank inside the value
      {"q=\"quoted\"", {{"q", "\"quoted\""}}},
      {"q=\"open", {}},
      {"s=a\\b", {}},
      {"BDUSS=abc-123_x.%2F ;\tk=v ", {{"BDUSS", "abc-123_x.%2F"}, {"k", "v"}}},
      {"a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CommonUtil::strToCookies(text), expected);
  }
}

TEST(DigestTest, Md5AndCacheKeys) {
  EXPECT_EQ(CommonUtil::generateMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CommonUtil::generateMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The digest is taken over the bytes of the text, so characters outside ASCII need no special
  // treatment.
  EXPECT_EQ(CommonUtil::generateMd5("视频"), "7fcf42edf5817042904f4a122ff77582");

  // Only the path counts: host, query and fragment do not.
  const std::string key = CommonUtil::generateCacheKey("https://a.example/v/1.m3u8?t=1#f");
  EXPECT_EQ(key, CommonUtil::generateMd5("/v/1.m3u8"));
  EXPECT_EQ(key, "a6d41becb289420b26c59e8335be9715");
  EXPECT_EQ(CommonUtil::generateCacheKey("http://b.example/v/1.m3u8?t=2"), key);
  EXPECT_NE(CommonUtil::generateCacheKey("http://b.example/v/2.m3u8"), key);
  // Not an address: the whole text, so that such keys do not all collide.
  EXPECT_EQ(CommonUtil::generateCacheKey("http://[bad"), CommonUtil::generateMd5("http://[bad"));
}

TEST(IsNetworkUrlTest, CaseSensitivePrefixes) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"http://x", true}, {"https://x", true}, {"HTTP://x", false}, {"ftp://x", false},
      {"http:/x", false}, {"", false},         {std::nullopt, false},
  };
  for (const auto& [text, expected] : cases) {
    // An absent text has nothing to print, so the trace needs a substitute.
    SCOPED_TRACE(text.value_or("(null)"));
    EXPECT_EQ(CommonUtil::isNetworkUrl(text), expected);
  }
}

TEST(ListToStringTest, JoinsResolutions) {
  // A type local to the test shows that the helper needs nothing more from an element than its
  // resolution member.
  struct Entry {
    std::string resolution;
  };
  EXPECT_EQ(CommonUtil::listToString(std::vector<Entry>{{"480"}, {"720"}, {"1080"}}),
            "480|720|1080");
  EXPECT_EQ(CommonUtil::listToString(std::vector<Entry>{}), "");
}

}  // namespace
}  // namespace vorna
