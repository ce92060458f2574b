/*
 * Checks the library-free helpers behind the plugin: the order of flattened report data, the
 * pointer list made from it, and the log line for an init call.
 */
#include <gtest/gtest.h>

#include "report_arguments.h"

namespace trelk_uploader {
namespace {

using Flat = std::vector<std::string>;

TEST(FlattenReportDataTest, OrdersEntriesByKeyBytes) {
  struct Case {
    const char* name;
    std::vector<ReportEntry> entries;
    Flat expected;
  };
  // In the 0x7f case the first byte 0xc3 is 195 and 'z' is 122, so it sorts last; compared as
  // signed it would be -61 and come first.
  const Case cases[] = {
      {"empty", {}, {}},
      {"two entries", {{"b", "2"}, {"a", "1"}}, {"a", "1", "b", "2"}},
      {"upper case sorts before lower", {{"a", "x"}, {"B", "y"}}, {"B", "y", "a", "x"}},
      {"bytes above 0x7f sort last", {{"\xc3\xa9", "e"}, {"z", "z"}}, {"z", "z", "\xc3\xa9", "e"}},
      {"prefix first", {{"ab", "2"}, {"a", "1"}}, {"a", "1", "ab", "2"}},
      {"equal keys keep their order", {{"", "1"}, {"", "2"}}, {"", "1", "", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FlattenReportData(c.entries), c.expected);
  }
}

TEST(TextPointersTest, PointsAtEachText) {
  // The texts must outlive the pointers, so they are held in a named variable.
  const Flat texts{"a", "1", "b", "2"};
  std::vector<const char*> pointers = TextPointers(texts);
  ASSERT_EQ(pointers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_STREQ(pointers[i], texts[i].c_str());
}

TEST(DescribeInitTest, NamesEveryValueButTheKey) {
  // The mixed flags, true, false, true, would show up a swap of debug with either neighbour.
  InitArguments args{"app-1", "0123456789abcdef", "user-7", "1.2", true, false, true};
  const std::string line = DescribeInit(args);
  EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos);
  for (const char* part : {"app-1", "user-7", "1.2", "intl=1", "debug=0", "isVorna=1"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace trelk_uploader
