#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "tulo/ui/method_channel.h"

namespace tulo {
class BinaryMessenger;
}

namespace perfwatch {

// What the monitor asks of the native side.
class PerfwatchPlatform {
 public:
  virtual ~PerfwatchPlatform() = default;
  // The display's refresh rate in frames per second.
  virtual QCoro::Task<double> getRefreshRate() = 0;
  // The native start time: a decimal text of milliseconds since the epoch,
  // "-1" when the native side has none.
  virtual QCoro::Task<std::string> getStartTime() = 0;
};

// The platform over the method channel "perfwatch". UI event loop only.
class MethodChannelPerfwatch : public PerfwatchPlatform {
 public:
  // Without a messenger the binding's default messenger is used at each call.
  explicit MethodChannelPerfwatch(tulo::BinaryMessenger* messenger = nullptr);

  // 60.0, without asking the native side.
  QCoro::Task<double> getRefreshRate() override;
  // Calls "getStartTime"; an answer that is not a text throws
  // tulo::ui::PlatformException, as do the channel's own errors.
  QCoro::Task<std::string> getStartTime() override;

 private:
  tulo::ui::MethodChannel m_channel;
};

}  // namespace perfwatch
