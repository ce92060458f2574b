/*
 * Answers questions about the platform, which is Linux unless an override is in force. The
 * override is one process-wide atomic that ScopedPlatformOverride sets on construction and puts
 * back on destruction, so currentPlatform changes for every thread meanwhile.
 */
#include "tulo/platform.h"

#include <atomic>

namespace tulo {
namespace {

// -1: no override; otherwise the Platform value.
std::atomic<int> g_override{-1};

}  // namespace

Platform currentPlatform() {
  const int value = g_override.load();
  return value < 0 ? Platform::Linux : static_cast<Platform>(value);
}

bool isDesktop(Platform platform) {
  switch (platform) {
    case Platform::Linux:
    case Platform::Windows:
    case Platform::MacOS:
    case Platform::Fuchsia:
      return true;
    case Platform::Android:
    case Platform::IOS:
      return false;
  }
  // Reached only by a value that matches no enumerator, for example one produced by a cast.
  return false;
}

std::string_view platformName(Platform platform) {
  switch (platform) {
    case Platform::Linux: return "linux";
    case Platform::Windows: return "windows";
    case Platform::MacOS: return "macos";
    case Platform::Android: return "android";
    case Platform::IOS: return "ios";
    case Platform::Fuchsia: return "fuchsia";
  }
  return "linux";
}

char pathSeparator(Platform platform) { return platform == Platform::Windows ? '\\' : '/'; }

ScopedPlatformOverride::ScopedPlatformOverride(Platform platform) {
  // Remembering the replaced value lets overrides nest; they must end in reverse order, or an
  // outer value is restored too early.
  const int previous = g_override.exchange(static_cast<int>(platform));
  m_hadPrevious = previous >= 0;
  m_previous = m_hadPrevious ? static_cast<Platform>(previous) : Platform::Linux;
}

ScopedPlatformOverride::~ScopedPlatformOverride() {
  g_override.store(m_hadPrevious ? static_cast<int>(m_previous) : -1);
}

}  // namespace tulo
