#include "vorna_video_paly/widgets/video_paly/video.h"

#include <QPainter>

#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/widgets/video_paly/video_frame.h"

namespace vorna {

VideoFrameView VideoFrameView::of(const AppState& state) {
  return {state.window.windowStyle, state.video.hoverOff,
          state.window.subPanelState != SubPanelState::none};
}

Video::Video(QWidget* parent) : QWidget(parent) {
  setObjectName("Video");
  setFocusPolicy(Qt::StrongFocus);
  m_view = VideoFrameView::of(store().state());
  build(m_view);
  m_frameSubscription = store().container().connect<VideoFrameView>(
      [](const AppState& state) { return VideoFrameView::of(state); },
      [this](const VideoFrameView& view) { build(view); });
}

Video::~Video() = default;

void Video::onPlayerCreate(VideoManager&) {}

const std::shared_ptr<vexo::LumbraPlayerController>& Video::playerController() const {
  return m_controller;
}

QWidget* Video::frame() const {
  return m_frame;
}
QWidget* Video::videoArea() const {
  return m_frame->videoArea();
}
QWidget* Video::sideArea() const {
  return m_frame->sideArea();
}
QWidget* Video::playerRegion() const {
  return m_frame->playerRegion();
}
QWidget* Video::part(VideoSlot slot) const {
  return m_frame->part(slot);
}

void Video::build(const VideoFrameView& view) {
  m_view = view;
  setFocus();
  Toast::setContext(this);
  const bool pip = view.windowStyle == WindowStyle::pip;
  // Entering picture-in-picture replaces the frame; leaving it builds the
  // frame anew.
  if (!m_frame || m_frame->isPip() != pip) {
    delete m_frame;
    m_frame = new internal::VideoFrame(pip, this);
    m_frame->setGeometry(rect());
    m_frame->setController(m_controller);
    m_frame->show();
  }
  m_frame->apply(view);
}

void Video::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::black);
}

void Video::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_frame) m_frame->setGeometry(rect());
}

}  // namespace vorna
