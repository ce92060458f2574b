/*
 * Checks which platform the code reports and which ones count as desktop. An override replaces the
 * answer only while its object lives, so the checks run before, inside and after nested scopes.
 */
#include <gtest/gtest.h>

#include "tulo/platform.h"

namespace tulo {
namespace {

TEST(PlatformTest, RunsAsLinuxUnlessOverriddenAndOverridesNest) {
  EXPECT_EQ(currentPlatform(), Platform::Linux);
  {
    ScopedPlatformOverride windows(Platform::Windows);
    EXPECT_EQ(currentPlatform(), Platform::Windows);
    EXPECT_EQ(pathSeparator(), '\\');
    {
      ScopedPlatformOverride mac(Platform::MacOS);
      EXPECT_EQ(platformName(), "macos");
    }
    // Ending the inner scope must bring back the platform it replaced, Windows, not the Linux
    // default.
    EXPECT_EQ(currentPlatform(), Platform::Windows);
  }
  EXPECT_EQ(currentPlatform(), Platform::Linux);
  EXPECT_EQ(pathSeparator(), '/');
}

TEST(PlatformTest, DesktopPlatforms) {
  const struct {
    Platform platform;
    bool desktop;
  } table[] = {{Platform::Linux, true},    {Platform::Windows, true}, {Platform::MacOS, true},
               {Platform::Fuchsia, true},  {Platform::Android, false}, {Platform::IOS, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(platformName(row.platform)));
    EXPECT_EQ(isDesktop(row.platform), row.desktop);
  }
}

}  // namespace
}  // namespace tulo
