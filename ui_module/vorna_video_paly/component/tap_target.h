#pragma once

#include <QMouseEvent>
#include <functional>
#include <utility>

namespace vorna::internal {

// A widget of type Base that runs `onTap` for a left click released inside
// it; it keeps the press, so that the layers below do not take it. UI event
// loop only.
template <class Base>
class TapTarget : public Base {
 public:
  template <class... Args>
  explicit TapTarget(std::function<void()> onTap, Args&&... args)
      : Base(std::forward<Args>(args)...), m_onTap(std::move(onTap)) {
    Base::setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && Base::rect().contains(event->position().toPoint()) &&
        m_onTap) {
      m_onTap();
    }
  }

 private:
  std::function<void()> m_onTap;
};

}  // namespace vorna::internal
