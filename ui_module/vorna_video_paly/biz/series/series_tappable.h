#pragma once

#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>
#include <functional>

namespace vorna::internal {

// A clickable area of the series panel that reports taps and the pointer
// entering and leaving. UI event loop only.
class Tappable : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onTap;
  std::function<void(bool)> onHover;

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onTap) {
      onTap();
    }
  }
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    if (onHover) onHover(true);
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    if (onHover) onHover(false);
  }
};

}  // namespace vorna::internal
