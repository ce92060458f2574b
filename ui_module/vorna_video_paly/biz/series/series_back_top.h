#pragma once

#include "vorna_video_paly/biz/series/series_tappable.h"

namespace vorna::internal {

// The back-to-top button: an arrow above "顶部" in a rounded box, fully
// opaque while hovered. UI event loop only.
class BackTopButton : public Tappable {
 public:
  explicit BackTopButton(QWidget* parent);
  bool hovered() const { return m_hovered; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_hovered = false;
};

}  // namespace vorna::internal
