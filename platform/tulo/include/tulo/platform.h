#pragma once

#include <string_view>

namespace tulo {

// The operating system the code runs as. Linux on this machine; tests switch it
// to check code paths the product takes on other systems (path splitting,
// desktop-only steps, macOS-only measurements).
enum class Platform { Linux, Windows, MacOS, Android, IOS, Fuchsia };

// The platform in force on this process (Linux unless a ScopedPlatformOverride
// is alive). Any thread; the override itself is meant to be set by tests
// before the code under test runs.
Platform currentPlatform();

// Windows, macOS, Linux and Fuchsia count as desktop platforms.
bool isDesktop(Platform platform = currentPlatform());

// Lower-case name of the platform: "linux", "windows", "macos", "android",
// "ios", "fuchsia".
std::string_view platformName(Platform platform = currentPlatform());

// Separator of path components on the platform: '\\' on Windows, '/' elsewhere.
char pathSeparator(Platform platform = currentPlatform());

// Makes currentPlatform() answer `platform` for its lifetime (tests only);
// nests, restoring the previous answer on destruction.
class ScopedPlatformOverride {
 public:
  explicit ScopedPlatformOverride(Platform platform);
  ~ScopedPlatformOverride();
  ScopedPlatformOverride(const ScopedPlatformOverride&) = delete;
  ScopedPlatformOverride& operator=(const ScopedPlatformOverride&) = delete;

 private:
  bool m_hadPrevious;
  Platform m_previous;
};

}  // namespace tulo
