#pragma once

#include <QWidget>

#include "vorna_video_paly/component/tap_target.h"

namespace vorna::internal {

// A tap target of the chapter block that redraws as the pointer enters and
// leaves it. UI event loop only.
class HoverTapTarget : public TapTarget<QWidget> {
 public:
  using TapTarget<QWidget>::TapTarget;
  bool hovered() const { return m_hovered; }

 protected:
  void enterEvent(QEnterEvent*) override {
    m_hovered = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    m_hovered = false;
    update();
  }

 private:
  bool m_hovered = false;
};

}  // namespace vorna::internal
