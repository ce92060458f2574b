#pragma once

#include <optional>
#include <vector>

#include "perfwatch/src/observer/timing_observer.h"

namespace perfwatch {

// The first frame drawn after each push: records it for the page of the last
// route change, so frames after a pop still end the wait.
class FirstPaintTimeRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

 private:
  bool m_waiting = false;
  // The page-render step of the first frame is announced once per run.
  bool m_startSent = false;
  std::optional<RouterEvent> m_lastRouter;
};

// The first frame after each push whose tree shows content: records it for
// the last pushed page.
class FirstContentfulPaintTimeRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

 private:
  bool m_waiting = false;
  std::optional<RouterEvent> m_lastPush;
};

}  // namespace perfwatch
