#pragma once

#include <QPointer>
#include <QWidget>

namespace vorna {

// A key that one view carries, so that other code can find that view (its
// place in the window and its size) without holding it. UI event loop only.
class GlobalKey {
 public:
  // `widget` carries the key from now on (null: none does).
  void attach(QWidget* widget) { m_widget = widget; }
  QWidget* currentWidget() const { return m_widget; }
  // The view is shown in a window, so its place and size are known.
  bool isLaidOut() const { return m_widget && m_widget->isVisible(); }

 private:
  QPointer<QWidget> m_widget;
};

}  // namespace vorna
