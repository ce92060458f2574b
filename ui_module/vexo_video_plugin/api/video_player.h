#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "vexo_video_plugin/api/video_player_controller.h"

namespace vexo {

// Shows one controller's video: nothing while the controller has no texture
// id, else the player channel's texture view for the id. Follows the
// controller while it is not disposed and rebuilds when its texture id
// changes. Engine thread.
class VideoPlayer : public QWidget {
  Q_OBJECT

 public:
  explicit VideoPlayer(std::shared_ptr<VideoPlayerController> controller,
                       QWidget* parent = nullptr);
  ~VideoPlayer() override;

  // Stops following the old controller and shows the new one's texture.
  void setController(std::shared_ptr<VideoPlayerController> controller);
  const std::shared_ptr<VideoPlayerController>& controller() const { return m_controller; }
  // The texture id shown; none while the view is empty.
  std::optional<std::int64_t> shownTextureId() const { return m_shownId; }
  // The texture view, null while the view is empty.
  QWidget* textureView() const { return m_view; }

 private:
  void follow();
  void unfollow();
  void rebuild();

  std::shared_ptr<VideoPlayerController> m_controller;
  std::optional<VideoPlayerController::ListenerId> m_listener;
  std::optional<std::int64_t> m_shownId;
  QWidget* m_view = nullptr;
};

}  // namespace vexo
