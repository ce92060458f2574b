/*
 * Checks is_newer_version against one table of candidate and installed texts, each row carrying
 * the expected answer. Some pairs appear both ways round to pin the order from both sides, and an
 * equal pair must give false.
 */
#include "updater/version_rule.h"

#include <gtest/gtest.h>

namespace tessel_vuder::updater {
namespace {

TEST(VersionRuleTest, NewerOnlyWhenStrictlyGreater) {
  struct Case {
    const char* candidate;
    const char* installed;
    bool newer;
  };
  // Numbers compare by value, so 1.2.10 beats 1.2.9 although it sorts lower as text. Build
  // metadata counts too: 1.0.0+2 is newer than 1.0.0+1, where Semantic Versioning ignores it for
  // precedence.
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},
      {"1.3.0-beta.1", "1.3.0", false},
      {"1.3.0", "1.3.0-beta.1", true},
      {"2.0.0", "2.0.0", false},
      {"1.0.0+2", "1.0.0+1", true},
      {"1.0.0+1", "1.0.0+2", false},
      {"1.0.0+1", "1.0.0", true},
      {"1.0.0", "1.0.0+1", false},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"10.0.0", "9.99.99", true},
      {"3.2.0-beta.1+7", "3.1.0", true},
      // Texts that are not strict versions are never newer, on either side.
      {"v1.2.3", "1.0.0", false},
      {"1.2", "1.0.0", false},
      {"1.2.3.4", "1.0.0", false},
      {"01.2.3", "1.0.0", false},
      {"1.02.3", "1.0.0", false},
      {"1.2.3-", "1.0.0", false},
      {"1.2.3+", "1.0.0", false},
      {"1.2.3-01", "1.0.0", false},
      {"1.2.3-a..b", "1.0.0", false},
      {"1.2.3 ", "1.0.0", false},
      {"99999999999999999999.0.0", "1.0.0", false},
      {"", "1.0.0", false},
      {"2.0.0", "", false},
      {"2.0.0", "3.1.0.12", false},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so the trace names the pair that failed.
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.installed);
    EXPECT_EQ(is_newer_version(c.candidate, c.installed), c.newer);
  }
}

}  // namespace
}  // namespace tessel_vuder::updater
