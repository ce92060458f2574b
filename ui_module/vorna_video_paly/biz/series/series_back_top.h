#pragma once

#include "vorna_video_paly/component/tap_button.h"

namespace vorna::internal {

// The back-to-top button: an arrow above "顶部" in a rounded box, fully
// opaque while hovered. UI event loop only.
class BackTopButton : public TapButton {
 public:
  explicit BackTopButton(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vorna::internal
