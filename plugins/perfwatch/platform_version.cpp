/*
 * Finds out which system is running and turns that into the text the plugin reports. A provider
 * fills in a SystemVersion, by default from uname, and PlatformVersionText maps Windows versions
 * through an ordered table while other systems show name and release. The current provider sits in
 * one process-wide slot.
 */
#include "platform_version.h"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <tuple>

namespace perfwatch {
namespace {

constexpr const char* kWindowsName = "Windows";

struct VersionStep {
  unsigned major;
  unsigned minor;
  const char* suffix;
};

// Tested in order; the first that holds names the system.
constexpr std::array<VersionStep, 3> kWindowsSteps{{
    {10, 0, "10+"},
    {6, 2, "8"},
    {6, 1, "7"},
}};

// Reads a leading "N" or "N.M" of a release text such as "6.1.0-18-amd64".
void ParseRelease(const std::string& release, unsigned& major, unsigned& minor) {
  const char* begin = release.data();
  const char* end = begin + release.size();
  // from_chars stops at the first non-digit: "6.1.0" gives 6, leaves next on the dot, then gives
  // 1. Without a leading number both values stay as the caller set them.
  auto [next, ec] = std::from_chars(begin, end, major);
  if (ec != std::errc{}) return;
  if (next != end && *next == '.') std::from_chars(next + 1, end, minor);
}

std::shared_ptr<const VersionProvider>& ProviderSlot() {
  // Built on first use and returned by reference, so SetVersionProvider can assign through it.
  static std::shared_ptr<const VersionProvider> slot =
      std::make_shared<UnameVersionProvider>();
  return slot;
}

}  // namespace

SystemVersion UnameVersionProvider::Current() const {
  SystemVersion version;
  utsname info{};
  // On failure the name and release are empty and the numbers 0.
  if (uname(&info) != 0) return version;
  version.name = info.sysname;
  version.release = info.release;
  ParseRelease(version.release, version.major, version.minor);
  return version;
}

bool IsVersionOrGreater(const SystemVersion& version, unsigned major, unsigned minor,
                        unsigned servicePackMajor) {
  return std::tie(version.major, version.minor, version.servicePackMajor) >=
         std::tie(major, minor, servicePackMajor);
}

std::string PlatformVersionText(const SystemVersion& version) {
  if (version.name != kWindowsName) return version.name + " " + version.release;
  std::string text = std::string(kWindowsName) + " ";
  // Highest step first, since a lower one would also accept newer systems. 6.3 fails 10.0 but
  // passes 6.2, giving "Windows 8"; 6.0 passes none and leaves "Windows ".
  for (const VersionStep& step : kWindowsSteps) {
    if (IsVersionOrGreater(version, step.major, step.minor, 0)) return text + step.suffix;
  }
  return text;
}

std::shared_ptr<const VersionProvider> CurrentVersionProvider() { return ProviderSlot(); }

void SetVersionProvider(std::shared_ptr<const VersionProvider> provider) {
  // Null restores the default. Plugins already built hold their own pointer and keep the former
  // provider.
  ProviderSlot() = provider ? std::move(provider) : std::make_shared<UnameVersionProvider>();
}

}  // namespace perfwatch
