#pragma once

#include <memory>
#include <string>

namespace perfwatch {

// The version of the running system, as the system reports it to the process.
struct SystemVersion {
  std::string name;  // "Windows" on Windows; the kernel's name elsewhere ("Linux")
  unsigned major = 0;
  unsigned minor = 0;
  unsigned servicePackMajor = 0;
  std::string release;  // the system's own version text, used where there is no table
};

// Tells the plugin which system it runs on. Replaceable so that tests can pose as any
// Windows version. Called on the window thread.
class VersionProvider {
 public:
  virtual ~VersionProvider() = default;
  virtual SystemVersion Current() const = 0;
};

// Reads the running system's name and release through uname().
class UnameVersionProvider final : public VersionProvider {
 public:
  SystemVersion Current() const override;
};

// True when `version` is at least major.minor with service pack `servicePackMajor`,
// compared the way the system's own version test does: major first, then minor, then
// the service pack.
bool IsVersionOrGreater(const SystemVersion& version, unsigned major, unsigned minor,
                        unsigned servicePackMajor);

// The answer to "getPlatformVersion". On Windows: "Windows " followed by "10+", "8" or
// "7", or "Windows " alone for anything older. Any other system: its name, a space and
// its release text.
std::string PlatformVersionText(const SystemVersion& version);

// The provider every newly registered plugin uses. Starts as UnameVersionProvider.
std::shared_ptr<const VersionProvider> CurrentVersionProvider();
void SetVersionProvider(std::shared_ptr<const VersionProvider> provider);

}  // namespace perfwatch
