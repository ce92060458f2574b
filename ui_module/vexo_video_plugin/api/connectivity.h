#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "tulo/ui/event_channel.h"

namespace vexo {

// The network connection kind as the connectivity plugin names it ("wifi",
// "mobile", "ethernet", "none", …): the current one and a stream of changes.
// The built-in instance speaks the plugin's channels; tests install their
// own with ScopedConnectivity. Engine thread.
class NetworkConnectivity {
 public:
  static constexpr char kWifi[] = "wifi";
  static constexpr char kMobile[] = "mobile";
  static constexpr char kNone[] = "none";

  virtual ~NetworkConnectivity() = default;

  // The current kind; "none" when the plugin cannot be asked.
  virtual QCoro::Task<std::string> checkConnectivity();
  // Calls `onChange` with each kind the plugin reports.
  virtual tulo::ui::StreamSubscription onConnectivityChanged(
      std::function<void(const std::string&)> onChange);

  static NetworkConnectivity& instance();
};

class ScopedConnectivity {
 public:
  explicit ScopedConnectivity(NetworkConnectivity& connectivity);
  ~ScopedConnectivity();
  ScopedConnectivity(const ScopedConnectivity&) = delete;
  ScopedConnectivity& operator=(const ScopedConnectivity&) = delete;

 private:
  NetworkConnectivity* m_previous;
};

}  // namespace vexo
