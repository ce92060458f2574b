#include "perfwatch/src/api/perfwatch_platform.h"

#include "perfwatch/src/api/channel_names.h"

namespace perfwatch {
namespace {

constexpr double kRefreshRate = 60.0;

// Named, so the channel is copied into the frame: the object need not outlive
// the call.
QCoro::Task<std::string> callGetStartTime(tulo::ui::MethodChannel channel) {
  const tulo::EncodableValue answer = co_await channel.invokeMethod(channel::kGetStartTime);
  const auto* text = answer.getIf<std::string>();
  if (!text) {
    throw tulo::ui::PlatformException(
        tulo::MethodError{"invalid_reply", "getStartTime answered no text", {}});
  }
  co_return *text;
}

}  // namespace

MethodChannelPerfwatch::MethodChannelPerfwatch(tulo::BinaryMessenger* messenger)
    : m_channel(channel::kName, messenger) {}

QCoro::Task<double> MethodChannelPerfwatch::getRefreshRate() {
  co_return kRefreshRate;
}

QCoro::Task<std::string> MethodChannelPerfwatch::getStartTime() {
  return callGetStartTime(m_channel);
}

}  // namespace perfwatch
