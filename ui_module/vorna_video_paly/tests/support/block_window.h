#pragma once

#include <QWidget>
#include <memory>

#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"

namespace app_test {

// A hidden 354 × 600 window (the side area's size) filled by a block scroll
// view whose first block, "top", is `topHeight` px high.
struct BlockWindow {
  std::unique_ptr<QWidget> window;
  vorna::BlockScrollView* view = nullptr;
};

inline BlockWindow makeBlockWindow(int topHeight) {
  BlockWindow made{std::make_unique<QWidget>()};
  made.window->setAttribute(Qt::WA_DontShowOnScreen);
  made.window->resize(354, 600);
  made.view = new vorna::BlockScrollView(made.window.get());
  made.view->setGeometry(0, 0, 354, 600);
  auto* top = new QWidget;
  top->setFixedHeight(topHeight);
  made.view->addBlock({"top", nullptr, top, {}});
  return made;
}

}  // namespace app_test
