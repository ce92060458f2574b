#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/observer/timing_observer.h"
#include "tulo/clock.h"

namespace perfwatch {

// Time to interactive of each pushed page: the end of the first frame whose
// root is covered more than 0.8 high and 0.6 wide, or else the end of the last
// frame before `interactionWindow` milliseconds without frames, provided the
// page then shows content. A pop or a disappear ends the measurement; each
// push yields at most one result. The quiet wait runs on the engine clock.
// UI event loop only.
class InteractionTimeRecorder : public BaseRecorder {
 public:
  explicit InteractionTimeRecorder(std::int64_t interactionWindow);

  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

  std::int64_t interactionWindow() const { return m_interactionWindow; }

 private:
  enum class Finish { byCoverage, byQuietTime };

  void recordFrame();
  void evaluateCoverage();
  void finish(Finish how);
  void pushResult();
  void stopRecording();

  bool m_recording = false;
  bool m_resultPushed = false;
  std::optional<DateTime> m_lastFrameTime;
  std::int64_t m_interactionWindow;
  tulo::Timer m_quietTimer;
  std::optional<std::string> m_pageId;
  std::shared_ptr<const RenderNode> m_root;
};

}  // namespace perfwatch
