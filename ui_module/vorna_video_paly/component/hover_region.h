#pragma once

#include <QEnterEvent>
#include <QWidget>
#include <functional>

namespace vorna {

// A view that reports the pointer entering and leaving it (children
// included). UI event loop only.
class HoverRegion : public QWidget {
 public:
  using QWidget::QWidget;

  std::function<void()> onEnter;
  std::function<void()> onLeave;

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    if (onEnter) onEnter();
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    if (onLeave) onLeave();
  }
};

}  // namespace vorna
