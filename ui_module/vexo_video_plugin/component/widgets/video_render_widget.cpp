/*
 * Shows the video texture once it may be seen, on a background chosen from the player's state.
 * Player events trigger a rebuild, and buildContent creates a VideoRenderView, which fills its
 * area and places a VideoPlayer child over it. The child's rectangle is computed from the view's
 * size and the video's size and aspect ratio on each resize.
 */
#include "vexo_video_plugin/component/widgets/video_render_widget.h"

#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <string_view>

#include "tulo/platform.h"
#include "vexo_video_plugin/api/media_util.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/video_player.h"
#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

namespace ev = player_events;

// Whether the texture may be shown yet: after the first frame, or on iOS
// also when the player wants no first-frame callback and knows its length.
bool mayShowTexture(const VideoPlayerValue& value) {
  if (value.isFirstFrame) return true;
  return tulo::currentPlatform() == tulo::Platform::IOS && !value.needFristFrameCallback &&
         value.duration.has_value();
}

// Returns nothing until both controllers exist and mayShowTexture agrees. The events in kRedrawOn
// are the moments at which this state asks for that decision again.
class VideoRenderWidgetState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;

 protected:
  QWidget* buildContent() override {
    if (!playerController || !videoController) return nullptr;
    const VideoPlayerValue& value = videoController->value();
    if (!mayShowTexture(value)) return nullptr;
    // Before the first frame (a texture shown early, on iOS) the views behind
    // stay visible; after it, black bars, or the full-screen colour.
    QColor background = QColor::fromRgba(0xFF000000);
    // Filling with a transparent colour changes no pixels, which keeps the views behind visible.
    // In full screen a missing config falls back to black.
    if (!value.isFirstFrame)
      background = Qt::transparent;
    else if (value.fullScreen)
      background = config ? config->fullBgColor : QColor(Qt::black);
    return new VideoRenderView(videoController, background);
  }

  void videoEventListener(const VideoStateEvent& event) override {
    static constexpr std::string_view kRedrawOn[] = {ev::kOnInit, ev::kOnFirstFrame, ev::kOnStart,
                                                     ev::kOnStartLoading};
    for (const auto name : kRedrawOn) {
      if (event.name == name) {
        setState();
        return;
      }
    }
  }
};

}  // namespace

std::unique_ptr<LumbraBaseWidgetState> VideoRenderWidget::createState() {
  return std::make_unique<VideoRenderWidgetState>(shared_from_this());
}

// m_player is built from m_controller because the parameter has been moved from by then, so
// m_controller must be declared first. The controller must not be null, as textureRect
// dereferences it.
VideoRenderView::VideoRenderView(std::shared_ptr<VideoPlayerController> controller,
                                 QColor background, QWidget* parent)
    : QWidget(parent),
      m_controller(std::move(controller)),
      m_background(background),
      m_player(new VideoPlayer(m_controller, this)) {}

QRect VideoRenderView::textureRect() const {
  // Equal minimum and maximum make the constraints tight: the fit is computed for exactly this
  // widget's size.
  const BoxConstraints constraints{static_cast<double>(width()), static_cast<double>(width()),
                                   static_cast<double>(height()), static_cast<double>(height())};
  const VideoPlayerValue& value = m_controller->value();
  const VideoTextureFit fit{value.aspectRatio(), 1.0};
  const VideoSize size = getTxSize(constraints, fit, value.size);
  const Offset offset = getTxOffset(constraints, size);
  // Rounds to the nearest whole pixel where a plain cast would cut off: an offset of 10.6 becomes
  // 11.
  return QRect(static_cast<int>(std::lround(offset.dx)), static_cast<int>(std::lround(offset.dy)),
               static_cast<int>(std::lround(size.width)),
               static_cast<int>(std::lround(size.height)));
}

void VideoRenderView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), m_background);
}

void VideoRenderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The child is not in a layout, so its rectangle has to be set here whenever the view changes
  // size.
  m_player->setGeometry(textureRect());
}

}  // namespace vexo
