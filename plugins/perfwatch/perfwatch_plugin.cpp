/*
 * Answers calls on the plugin's channel. Registration builds a plugin, points the channel's
 * handler at it and passes ownership to the registrar; each call is then looked up by name in a
 * small table and sent to a member function that replies through the result object. Version and
 * refresh rate come from sources given at construction, so they can be swapped without touching
 * the dispatch.
 */
#include "perfwatch_plugin.h"

#include <string>
#include <string_view>

#include "perfwatch_constants.h"
#include "refresh_rate.h"
#include "tulo/method_channel.h"
#include "tulo/method_result.h"

namespace perfwatch {
namespace {

using Handler = void (PerfwatchPlugin::*)(tulo::MethodResult&);

constexpr const char* kNoDisplayCode = "UNAVAILABLE";
constexpr const char* kNoDisplayMessage = "the display settings cannot be read";

}  // namespace

void PerfwatchPlugin::RegisterWithRegistrar(tulo::PluginRegistrar& registrar) {
  tulo::MethodChannel channel(registrar.messenger(), names::kChannel);
  // The handler below captures the raw pointer, so it has to be taken before the unique_ptr is
  // moved away; the move leaves the object at the same address.
  auto plugin =
      std::make_unique<PerfwatchPlugin>(CurrentVersionProvider(), &PrimaryScreenRefreshRate);
  // The registrar keeps the plugin until the engine ends, after the last call.
  channel.setMethodCallHandler([target = plugin.get()](const tulo::MethodCall& call,
                                                       std::unique_ptr<tulo::MethodResult> result) {
    target->HandleMethodCall(call, std::move(result));
  });
  registrar.addPlugin(std::move(plugin));
}

// A null provider is replaced by the uname one, so GetPlatformVersion can use m_versions
// unchecked. An empty refresh rate source is kept and treated as no display.
PerfwatchPlugin::PerfwatchPlugin(std::shared_ptr<const VersionProvider> versions,
                                 RefreshRateSource refreshRate)
    : m_versions(versions ? std::move(versions) : std::make_shared<UnameVersionProvider>()),
      m_refreshRate(std::move(refreshRate)) {}

void PerfwatchPlugin::HandleMethodCall(const tulo::MethodCall& call,
                                       std::unique_ptr<tulo::MethodResult> result) {
  static constexpr struct {
    std::string_view method;
    Handler handler;
  } kMethods[] = {
      {names::kGetPlatformVersion, &PerfwatchPlugin::GetPlatformVersion},
      {names::kGetRefreshRate, &PerfwatchPlugin::GetRefreshRate},
      {names::kGetStartTime, &PerfwatchPlugin::GetStartTime},
  };
  // Names must match exactly, including case. The handler replies before it returns, so the result
  // can be destroyed on leaving this function.
  for (const auto& entry : kMethods) {
    if (entry.method == call.method) {
      (this->*entry.handler)(*result);
      return;
    }
  }
  result->notImplemented();
}

void PerfwatchPlugin::GetPlatformVersion(tulo::MethodResult& result) {
  result.success(PlatformVersionText(m_versions->Current()));
}

void PerfwatchPlugin::GetRefreshRate(tulo::MethodResult& result) {
  // Without a display there is no rate to give; answer an error rather than leave the
  // caller waiting.
  const std::optional<double> rate = m_refreshRate ? m_refreshRate() : std::nullopt;
  if (!rate) {
    result.error(kNoDisplayCode, kNoDisplayMessage);
    return;
  }
  result.success(*rate);
}

void PerfwatchPlugin::GetStartTime(tulo::MethodResult& result) {
  // The reply is text, "-1" rather than the number -1, and is formed before the field is reset.
  result.success(std::to_string(m_startTime));
  m_startTime = -1;
}

}  // namespace perfwatch
