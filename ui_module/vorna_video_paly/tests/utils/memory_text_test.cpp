/*
 * Checks how memory amounts are picked out of saved output of the top command and how such a text
 * becomes a number of megabytes; what cannot be found or read gives empty texts or std::nullopt.
 */
#include "vorna_video_paly/trelk/memory_text.h"

#include <gtest/gtest.h>

#include "testdata.h"

namespace vorna::memory_text {
namespace {

std::string fixture(const std::string& name) {
  return app_test::readFixture(VORNA_TESTDATA_DIR, name);
}

TEST(MemoryTextTest, ExtractsFromTopOutput) {
  const std::pair<const char*, MemoryTexts> cases[] = {
      {"top_compressor.txt", {"15G", "1024M", "150M+"}},
      {"top_plain.txt", {"8G", "8G", "64M"}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    std::string output = fixture(name);
    // Empty input is valid for extract(), so an unreadable fixture would otherwise look like a
    // parsing fault.
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(extract(output), expected);
  }
  EXPECT_EQ(extract(""), MemoryTexts{});
  // No PhysMem line and a short last row: every text empty.
  EXPECT_EQ(extract("garbage\n1 2 3\n"), MemoryTexts{});
}

TEST(MemoryTextTest, ConvertsToMegabytes) {
  // Only the first amount counts, and its fraction is dropped before scaling: "1.5G" gives 1 *
  // 1024.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"16G", 16384},         {"812M", 812},      {"150M+", 150},
      {"512K", std::nullopt}, {"", std::nullopt}, {"M", std::nullopt},
      {"1024M\n5G", 1024},    {"1.5G", 1024},     {"12", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toMegabytes(text), expected);
  }
}

}  // namespace
}  // namespace vorna::memory_text
