#pragma once

#include <QColor>
#include <memory>

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

class VideoPlayer;

// The video texture ("widgetIdPlayerWidget"): the native player's texture
// fitted and centred over a background, shown once the first frame is there.
// Engine thread.
class VideoRenderWidget : public LumbraBaseWidget {
 public:
  VideoRenderWidget() : LumbraBaseWidget(true, "VideoRenderWidget") {}

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

// What the render view draws: the background colour, and the texture in the
// fitted rectangle. Engine thread.
class VideoRenderView : public QWidget {
 public:
  VideoRenderView(std::shared_ptr<VideoPlayerController> controller, QColor background,
                  QWidget* parent = nullptr);

  VideoPlayer* player() const { return m_player; }
  QColor background() const { return m_background; }
  // The texture rectangle for the view's current size.
  QRect textureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<VideoPlayerController> m_controller;
  QColor m_background;
  VideoPlayer* m_player;
};

}  // namespace vexo
