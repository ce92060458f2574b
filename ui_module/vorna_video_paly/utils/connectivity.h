#pragma once

#include <qcoro/qcorotask.h>
#include <tulo/ui/event_channel.h>

#include <functional>
#include <memory>
#include <string>

// The app side of the network connectivity plugin: the current connection
// kind ("wifi", "ethernet", "mobile", "vpn", "bluetooth", "other" or "none")
// and a stream of changes. The built-in instance talks to the plugin over the
// engine's channels; tests install a fake. UI event loop only.
namespace vorna {

class Connectivity {
 public:
  static constexpr const char* kMethodChannel = "connectivity";
  static constexpr const char* kEventChannel = "connectivity_status";
  static constexpr const char* kCheck = "check";
  static constexpr const char* kNone = "none";

  virtual ~Connectivity() = default;

  // The current kind; "none" when the plugin cannot be asked.
  virtual QCoro::Task<std::string> checkConnectivity();
  // Calls `onChange` with the kind on subscription and after each change.
  virtual tulo::ui::StreamSubscription onConnectivityChanged(
      std::function<void(const std::string&)> onChange);

  // Whether the kind means some connection.
  static bool connected(const std::string& kind) { return kind != kNone; }

  static Connectivity& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<Connectivity> connectivity);
};

}  // namespace vorna
