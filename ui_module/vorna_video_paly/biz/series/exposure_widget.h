#pragma once

#include <QWidget>
#include <functional>

namespace vorna {

// Shows its child unchanged and calls `onExposure` once, when it is first
// shown; later redraws and re-layouts do not call it again. UI event loop
// only.
class ExposureWidget : public QWidget {
 public:
  ExposureWidget(std::function<void()> onExposure, QWidget* child, QWidget* parent = nullptr);

  QWidget* child() const { return m_child; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::function<void()> m_onExposure;
  QWidget* m_child;
};

}  // namespace vorna
