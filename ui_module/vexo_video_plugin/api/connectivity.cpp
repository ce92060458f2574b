/*
 * Asks for the network kind and listens to its changes over two plugin channels, passing on string
 * values only. A failed check ends in a debug line and "none", not in an exception for the caller.
 * The current instance is a global pointer that scopes save and restore, so they must nest.
 */
#include "vexo_video_plugin/api/connectivity.h"

#include "tulo/ui/method_channel.h"
#include "vexo_video_plugin/api/debug_log.h"

namespace vexo {
namespace {

constexpr char kMethodChannel[] = "connectivity";
constexpr char kEventChannel[] = "connectivity_status";
constexpr char kCheck[] = "check";

NetworkConnectivity* current = nullptr;

}  // namespace

QCoro::Task<std::string> NetworkConnectivity::checkConnectivity() {
  // Stays "none" when the call throws or the answer is not a string.
  std::string kind = kNone;
  try {
    tulo::ui::MethodChannel channel(kMethodChannel);
    const tulo::EncodableValue answer = co_await channel.invokeMethod(kCheck);
    if (const auto* text = answer.getIf<std::string>()) kind = *text;
  } catch (const std::exception& error) {
    debugPrint(std::string("connectivity check failed: ") + error.what());
  }
  co_return kind;
}

tulo::ui::StreamSubscription NetworkConnectivity::onConnectivityChanged(
    std::function<void(const std::string&)> onChange) {
  tulo::ui::EventChannel channel(kEventChannel);
  return channel.receiveBroadcastStream([onChange](const tulo::EncodableValue& event) {
    if (const auto* text = event.getIf<std::string>()) onChange(*text);
  });
}

NetworkConnectivity& NetworkConnectivity::instance() {
  static NetworkConnectivity builtIn;
  return current ? *current : builtIn;
}

ScopedConnectivity::ScopedConnectivity(NetworkConnectivity& connectivity) : m_previous(current) {
  // Only the address is kept: the given object must outlive the scope.
  current = &connectivity;
}

ScopedConnectivity::~ScopedConnectivity() {
  current = m_previous;
}

}  // namespace vexo
