/*
 * Asks the connectivity plugin for the current kind and passes its change events on as plain text,
 * ignoring answers and events that hold no text.
 */
#include "vorna_video_paly/utils/connectivity.h"

#include <tulo/ui/method_channel.h>

#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

QCoro::Task<std::string> Connectivity::checkConnectivity() {
  // This value stands until a text answer replaces it, so a throwing call and an answer of another
  // type both end as "none".
  std::string kind = kNone;
  try {
    tulo::ui::MethodChannel channel(kMethodChannel);
    const tulo::EncodableValue answer = co_await channel.invokeMethod(kCheck);
    if (const auto* text = answer.getIf<std::string>()) kind = *text;
  } catch (const std::exception& error) {
    VnConsole::error(std::string("connectivity check failed: ") + error.what());
  }
  co_return kind;
}

tulo::ui::StreamSubscription Connectivity::onConnectivityChanged(
    std::function<void(const std::string&)> onChange) {
  tulo::ui::EventChannel channel(kEventChannel);
  // The handler keeps its own copy of onChange, because events can arrive after this call has
  // returned.
  return channel.receiveBroadcastStream([onChange](const tulo::EncodableValue& event) {
    if (const auto* text = event.getIf<std::string>()) onChange(*text);
  });
}

Connectivity& Connectivity::instance() {
  return internal::InstanceSlot<Connectivity, Connectivity>::get();
}

void Connectivity::setInstance(std::shared_ptr<Connectivity> connectivity) {
  internal::InstanceSlot<Connectivity, Connectivity>::set(std::move(connectivity));
}

}  // namespace vorna
