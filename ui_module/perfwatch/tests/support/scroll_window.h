#pragma once

// A window filled by a scroll area over tall content whose every paint costs
// a set time of the manual clock, for the tests of frames drawn while
// scrolling.

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <chrono>
#include <string>

#include "support/binding_fixture.h"

namespace perfwatch_test {

// Content whose paints cost `cost`, except the next one after
// `slowNextPaint`, which costs `slowCost`.
class ScrollContent : public QWidget {
 public:
  ScrollContent(tulo::ManualClock& clock, std::chrono::milliseconds cost)
      : m_clock(clock), m_cost(cost) {
    setAutoFillBackground(true);
    setMinimumSize(1200, 6000);
  }
  void slowNextPaint(std::chrono::milliseconds slowCost) { m_slow = slowCost; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto cost = m_slow.count() > 0 ? m_slow : m_cost;
    m_slow = std::chrono::milliseconds(0);
    m_clock.advance(cost);
  }

 private:
  tulo::ManualClock& m_clock;
  std::chrono::milliseconds m_cost;
  std::chrono::milliseconds m_slow{0};
};

// A 1400 × 800 scroll area over ScrollContent, filling `parent` (or a window
// of its own).
class ScrollPage : public QScrollArea {
 public:
  ScrollPage(tulo::ManualClock& clock, std::chrono::milliseconds cost, QWidget* parent = nullptr)
      : QScrollArea(parent), content(new ScrollContent(clock, cost)) {
    setFrameShape(QFrame::NoFrame);
    setWidget(content);
    resize(1400, 800);
  }

  // Moves the scroll bar by `pixels`; the window repaints at the next settle.
  void scrollBy(int pixels) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + pixels);
  }

  ScrollContent* content;
};

}  // namespace perfwatch_test
