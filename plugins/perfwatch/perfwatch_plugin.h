#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform_version.h"
#include "tulo/plugin_registrar.h"

namespace tulo {
class MethodResult;
struct MethodCall;
}  // namespace tulo

namespace perfwatch {

// Answers the "perfwatch" channel: the native start time for the performance monitor,
// the platform version and the display refresh rate. One per registration, owned by the
// registrar. Window thread.
class PerfwatchPlugin : public tulo::Plugin {
 public:
  using RefreshRateSource = std::function<std::optional<double>()>;

  // Installs the channel handler on the registrar's messenger and hands a new plugin,
  // using the current version provider and the primary screen, to the registrar.
  static void RegisterWithRegistrar(tulo::PluginRegistrar& registrar);

  PerfwatchPlugin(std::shared_ptr<const VersionProvider> versions, RefreshRateSource refreshRate);

  void HandleMethodCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);

 private:
  void GetPlatformVersion(tulo::MethodResult& result);
  void GetRefreshRate(tulo::MethodResult& result);
  void GetStartTime(tulo::MethodResult& result);

  std::shared_ptr<const VersionProvider> m_versions;
  RefreshRateSource m_refreshRate;
  // The native start time handed to the performance monitor; -1 means none is known.
  // Nothing in this system records one.
  std::int32_t m_startTime = -1;
};

}  // namespace perfwatch
