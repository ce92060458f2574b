#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/src/api/perfwatch_platform.h"
#include "perfwatch/src/observer/timing_observer.h"

namespace perfwatch {

// Records the UI-side start of every pushed page that carries a page: the
// push moment minus the page's offset.
class TuloStartTimeRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;
};

// Asks the native side for its start time at every push and records a
// positive answer for the pushed page. A failed or unparsable answer only
// loses that start time. UI event loop only.
class NativeStartTimeRecorder : public BaseRecorder {
 public:
  // Without a platform the recorder talks to the "perfwatch" channel.
  explicit NativeStartTimeRecorder(std::shared_ptr<PerfwatchPlatform> platform = nullptr);

  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

 private:
  std::shared_ptr<PerfwatchPlatform> m_channel;
};

// Remembers the latest route change; no custom end time is produced yet.
class CustomEndTimeRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

  const std::optional<RouterEvent>& lastRouterEvent() const { return m_lastRouter; }

 private:
  std::optional<RouterEvent> m_lastRouter;
};

}  // namespace perfwatch
