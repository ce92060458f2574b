#pragma once

#include <memory>
#include <vector>

#include "perfwatch/src/driver/render_node.h"
#include "perfwatch/src/observer/timing_observer.h"
#include "tulo/clock.h"

namespace perfwatch {

// Copies every CustomEvent into a CustomUploadData, field for field.
class CustomRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;
};

// A page view: a PageUpdateData for the page of every push.
class PageRecorder : public BaseRecorder {
 public:
  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;
};

// Reports a page that still shows no content 3 seconds after its push: the
// root of the last frame drawn since then, when still attached, holds no
// image, texture or text. A pop or a disappear cancels the check; a push
// replaces it.
class BlankRecorder : public BaseRecorder {
 public:
  static constexpr std::chrono::milliseconds kDelay{3000};

  void onReceivedEvent(const PerformanceEvent& event) override;
  std::vector<EventKind> subscribedEventList() const override;

 private:
  void check();

  tulo::Timer m_pendingCheck;
  std::shared_ptr<const RenderNode> m_root;
};

}  // namespace perfwatch
