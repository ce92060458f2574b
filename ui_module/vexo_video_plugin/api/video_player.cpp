/*
 * Keeps one child view in step with the controller's texture id. A listener compares the current
 * id with the shown one after each value change, and rebuild swaps the view when they differ. The
 * listener captures this widget, so the destructor and setController must remove it.
 */
#include "vexo_video_plugin/api/video_player.h"

#include <QVBoxLayout>

namespace vexo {

VideoPlayer::VideoPlayer(std::shared_ptr<VideoPlayerController> controller, QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  follow();
  rebuild();
}

VideoPlayer::~VideoPlayer() {
  unfollow();
}

void VideoPlayer::setController(std::shared_ptr<VideoPlayerController> controller) {
  if (controller == m_controller) return;
  unfollow();
  m_controller = std::move(controller);
  follow();
  rebuild();
}

void VideoPlayer::follow() {
  if (!m_controller || m_controller->isDisposed()) return;
  m_listener = m_controller->addListener([this] {
    if (m_controller->textureId() != m_shownId) rebuild();
  });
}

void VideoPlayer::unfollow() {
  if (m_controller && m_listener) m_controller->removeListener(*m_listener);
  m_listener.reset();
}

void VideoPlayer::rebuild() {
  const std::optional<std::int64_t> id = m_controller ? m_controller->textureId() : std::nullopt;
  // The m_view test lets a build go ahead when no view exists yet, even if the ids match.
  if (m_view && id == m_shownId) return;
  delete m_view;
  m_view = nullptr;
  m_shownId = id;
  if (!id) return;
  m_view = VideoPlayerPlatform::instance().buildView(*id, this);
  layout()->addWidget(m_view);
}

}  // namespace vexo
