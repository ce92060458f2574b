#pragma once

// The application binding as the report uploader extends it, and widgets that
// give frames a known cost, for the tests of the binding and of what follows
// frames.

#include <QCoreApplication>
#include <QPaintEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <string>
#include <vector>

#include "perfwatch/performance.h"
#include "perfwatch/src/driver/performance_tulo_binding.h"
#include "perfwatch/src/driver/widget_render_node.h"
#include "tulo/manual_clock.h"

namespace perfwatch_test {

using namespace perfwatch;

// Pushes the monitor's events around the standard handling, as the report
// uploader's binding does, and notes every handler call in `log`.
class PushingBinding : public PerformanceTuloBinding {
 public:
  void dispatchEvent(const PointerEvent& event) override {
    PerformanceTuloBinding::dispatchEvent(event);
    log.push_back(event.phase == PointerPhase::down ? "pointer down"
                  : event.phase == PointerPhase::up ? "pointer up"
                                                    : "pointer other");
    Performance::instance().pushEvent(UserInputEvent{event});
  }
  void handleBeginFrame(std::chrono::microseconds timeStamp) override {
    log.push_back("begin");
    beginTimes.push_back(timeStamp);
    Performance::instance().pushEvent(RenderEvent{RenderEventType::beginFrame, nullptr});
    PerformanceTuloBinding::handleBeginFrame(timeStamp);
  }
  void handleDrawFrame(const std::shared_ptr<const RenderNode>& root) override {
    PerformanceTuloBinding::handleDrawFrame(root);
    const auto* node = dynamic_cast<const WidgetRenderNode*>(root.get());
    log.push_back("draw");
    drawnRoots.push_back(node ? node->widget() : nullptr);
    drawTimes.push_back(tulo::clock().now());
    Performance::instance().pushEvent(RenderEvent{RenderEventType::endFrame, root});
  }
  void handleAppLifecycleStateChanged(AppLifecycleState state) override {
    PerformanceTuloBinding::handleAppLifecycleStateChanged(state);
    static const char* const names[] = {"resumed", "inactive", "paused", "detached"};
    log.push_back(std::string("lifecycle ") + names[static_cast<int>(state)]);
    if (state == AppLifecycleState::resumed) {
      Performance::instance().pushEvent(AppStatusEvent{AppStatusEventType::appear});
    } else if (state == AppLifecycleState::paused || state == AppLifecycleState::detached) {
      Performance::instance().pushEvent(AppStatusEvent{AppStatusEventType::disappear});
    }
  }

  // The log lines that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  std::vector<std::string> log;
  std::vector<std::chrono::microseconds> beginTimes;
  std::vector<QWidget*> drawnRoots;
  std::vector<tulo::Clock::TimePoint> drawTimes;
};

// A widget whose every paint costs `cost` of the manual clock. (Advancing the
// clock delivers the posted events, so a frame that has other updates pending
// meets them inside its painting.)
class CostlyWidget : public QWidget {
 public:
  CostlyWidget(tulo::ManualClock& clock, std::chrono::milliseconds cost, QWidget* parent = nullptr)
      : QWidget(parent), m_clock(clock), m_cost(cost) {
    setAutoFillBackground(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_cost.count() > 0) m_clock.advance(m_cost);
  }

 private:
  tulo::ManualClock& m_clock;
  std::chrono::milliseconds m_cost;
};

// Runs the event loop a bounded number of rounds: posted update requests and
// deliveries happen here.
inline void settle() {
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
}

// Shows `window` and lets it be exposed.
inline bool showExposed(QWidget& window) {
  window.show();
  for (int round = 0; round < 100; ++round) {
    QCoreApplication::processEvents();
    if (window.windowHandle() && window.windowHandle()->isExposed()) break;
  }
  settle();
  return window.windowHandle() && window.windowHandle()->isExposed();
}

}  // namespace perfwatch_test
