#pragma once

#include <QResizeEvent>
#include <QWidget>

namespace vexo {

// A widget whose child widgets all fill it, later children drawn on top: the
// stack of the overlay and of the providers around it. Engine thread.
class FillWidget : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QObject* child : children()) {
      if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
        widget->setGeometry(rect());
    }
  }
};

// Puts `child` in `parent`, filling it, and returns it.
template <class W>
W* fillWith(QWidget* parent, W* child) {
  child->setParent(parent);
  child->setGeometry(parent->rect());
  child->show();
  return child;
}

}  // namespace vexo
