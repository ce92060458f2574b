/*
 * Checks the version text against a table of names, numbers and releases, which needs no
 * particular host, and checks the uname provider against a direct uname call on the kernel that
 * runs the test.
 */
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "platform_version.h"

namespace perfwatch {
namespace {

struct VersionCase {
  SystemVersion version;
  const char* expected;
};

class PlatformVersionTextTest : public testing::TestWithParam<VersionCase> {};

TEST_P(PlatformVersionTextTest, FollowsTheVersionTable) {
  EXPECT_EQ(PlatformVersionText(GetParam().version), GetParam().expected);
}

// Versions below 6.1 expect "Windows " with its trailing space, and the Linux row expects the
// release text rather than the numbers 6, 1, 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, PlatformVersionTextTest,
    testing::Values(VersionCase{{"Windows", 10, 0, 0, ""}, "Windows 10+"},
                    VersionCase{{"Windows", 11, 0, 0, ""}, "Windows 10+"},
                    VersionCase{{"Windows", 6, 3, 0, ""}, "Windows 8"},
                    VersionCase{{"Windows", 6, 2, 0, ""}, "Windows 8"},
                    // A higher major with a lower minor is still newer.
                    VersionCase{{"Windows", 7, 0, 0, ""}, "Windows 8"},
                    VersionCase{{"Windows", 6, 1, 1, ""}, "Windows 7"},
                    VersionCase{{"Windows", 6, 1, 0, ""}, "Windows 7"},
                    VersionCase{{"Windows", 6, 0, 2, ""}, "Windows "},
                    VersionCase{{"Windows", 5, 1, 3, ""}, "Windows "},
                    VersionCase{{"Linux", 6, 1, 0, "6.1.0-18-amd64"}, "Linux 6.1.0-18-amd64"}));

TEST(UnameVersionProviderTest, ReportsTheRunningKernel) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  SystemVersion version = UnameVersionProvider().Current();
  EXPECT_EQ(version.name, info.sysname);
  EXPECT_EQ(version.release, info.release);
  // std::stoul stops at the first character after the leading digits, so "6.1.0-18-amd64" gives 6;
  // a release without a leading number would throw and fail the test.
  EXPECT_EQ(version.major, std::stoul(version.release));
}

}  // namespace
}  // namespace perfwatch
