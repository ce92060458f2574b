#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace vorna {

// Watches how much of a view can be seen: the view's rectangle intersected
// with every ancestor's (the scroll viewport and the window among them).
// Reports the fraction when it changes: on the view's own moves, resizes,
// shows and hides, and whenever check() is called (after a scroll, for a
// view inside a list). UI event loop only.
class VisibilityDetector : public QObject {
 public:
  VisibilityDetector(QWidget* target, std::function<void(double)> onChange);

  // Recomputes the fraction and reports it when it changed.
  void check();
  std::optional<double> lastFraction() const { return m_last; }

  // 0 for a hidden or empty view.
  static double visibleFraction(const QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_target;
  std::function<void(double)> m_onChange;
  std::optional<double> m_last;
};

}  // namespace vorna
