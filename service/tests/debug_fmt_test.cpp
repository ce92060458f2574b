/*
 * Pins down how text is made printable: ill-formed UTF-8 is replaced by U+FFFD, and strings and
 * lists of strings are put in double quotes with escapes.
 */
#include "utils/debug_fmt.h"

#include <gtest/gtest.h>

#include "utils/utf8.h"

namespace tessel_vuder::utils {
namespace {

TEST(Utf8Test, LossyReplacesEachMaximalIllFormedPart) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // truncated sequence: one
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(utf8::to_lossy(row.in), row.out);
    // Well-formed text comes back unchanged, so a row counts as valid exactly when its input
    // equals its output.
    EXPECT_EQ(utf8::is_valid(row.in), row.in == row.out);
  }
}

TEST(DebugFmtTest, TextsAreQuotedWithEscapes) {
  EXPECT_EQ(debug_str("C:\\tmp\\x"), "\"C:\\\\tmp\\\\x\"");
  EXPECT_EQ(debug_str("say \"hi\"\n\t\r"), "\"say \\\"hi\\\"\\n\\t\\r\"");
  // The explicit length of 3 keeps the leading NUL, at which a plain C string would end.
  EXPECT_EQ(debug_str(std::string("\0\x1b'", 3)), "\"\\0\\u{1b}'\"");
  EXPECT_EQ(debug_str("临时：文件"), "\"临时：文件\"");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
  EXPECT_EQ(debug_list({}), "[]");
}

}  // namespace
}  // namespace tessel_vuder::utils
