/*
 * Builds the widget tree of the video window and turns pointer input on the player into commands.
 * A frame is picture-in-picture or regular for its whole life; apply makes or drops the side area
 * to match the view, and layoutChildren then shares out the width. The player region tells clicks,
 * double clicks and drags apart with a few flags and one timer. Parts arrive as unique pointers
 * and pass to Qt parents, so the raw pointers kept here must be reset when a part is deleted
 * early.
 */
#include "vorna_video_paly/widgets/video_paly/video_frame.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/controller/keyboard_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/toast.h"
#include "vorna_video_paly/widgets/video_paly/video_overlays.h"

namespace vorna::internal {
namespace {

// The player configuration of the video screen: the video render view alone.
std::shared_ptr<const vexo::LumbraPlayerConfig> playerConfig() {
  return std::make_shared<const vexo::LumbraPlayerConfig>(
      vexo::WidgetConfigList{vexo::LumbraPlayerWidgetConfig(vexo::widget_ids::kPlayerWidget)});
}

// The "shortcut" statistic of a click on the video.
void shortcutStat(std::string_view type) {
  namespace keys = keyboard_keys;
  JsonMap data;
  data[std::string(keys::kC)] = std::string(keys::kFunction);
  data[std::string(keys::kD)] = std::string(keys::kShortcut);
  data[std::string(keys::kShortcutType)] = std::string(type);
  bridge4uvo().event(std::string(keys::kShortcut), std::move(data));
}

// Hands ownership from the unique pointer to the Qt parent; the part must not be null. setParent
// hides a widget, so show has to come after it.
QWidget* adopt(std::unique_ptr<QWidget> part, QWidget* parent) {
  QWidget* raw = part.release();
  raw->setParent(parent);
  raw->show();
  return raw;
}

}  // namespace

// The holder is the FillWidget given to the base class, fetched back by findChild, so the base
// constructor must already have made it a child of the region.
VideoPlayerRegion::VideoPlayerRegion(QWidget* parent)
    : FixedMouseRegion([](QPoint) { useIdle().onEvent(); }, new vexo::FillWidget, parent),
      m_holder(findChild<QWidget*>()) {
  setObjectName("VideoPlayerRegion");
  // The player below takes no pointer input: the region handles it.
  m_holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_holder->setGeometry(rect());
}

void VideoPlayerRegion::setController(
    const std::shared_ptr<vexo::LumbraPlayerController>& controller) {
  // The same controller keeps the existing player. A different one has its player built only after
  // the old one is deleted, and a null controller leaves the region empty.
  if (m_player && m_player->controller() == controller) return;
  delete m_player;
  m_player = nullptr;
  if (!controller) return;
  m_player = new vexo::LumbraPlayer(controller, playerConfig(), m_holder);
  m_player->setGeometry(m_holder->rect());
  m_player->show();
}

void VideoPlayerRegion::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press while a click waits for its second press makes a double click.
  m_secondPress = m_singleClick.isActive();
  // Without the cancel, the first click's play or pause would still run in addition to the double
  // click.
  m_singleClick.cancel();
  m_pressed = true;
  m_dragging = false;
  m_pressAt = event->position().toPoint();
  event->accept();
}

void VideoPlayerRegion::mouseMoveEvent(QMouseEvent* event) {
  FixedMouseRegion::mouseMoveEvent(event);
  // Once a drag has begun, further moves stop here, so the window service is asked to drag once
  // per press. The distance is horizontal plus vertical travel: with a start distance of 10, a
  // move of 6 across and 4 down begins the drag.
  if (!m_pressed || m_dragging) return;
  if ((event->position().toPoint() - m_pressAt).manhattanLength() <
      QApplication::startDragDistance())
    return;
  // A drag moves the window and clicks nothing.
  m_dragging = true;
  m_secondPress = false;
  auto drag = windowService().startDragging();
  tulo::spawn(std::move(drag));
}

void VideoPlayerRegion::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_pressed) return;
  m_pressed = false;
  // The release that ends a drag only clears the flag and starts no click timer.
  if (m_dragging) {
    m_dragging = false;
    return;
  }
  if (m_secondPress) {
    m_secondPress = false;
    doubleClick();
    return;
  }
  // Whether the window had just gained focus is a property of the click, not
  // of the moment the wait for a second press ends.
  const bool justFocused = windowService().isJustChangeFocus();
  // The wait runs from this release to the next press. A press 200 ms later finds the timer active
  // and makes a double click; one 350 ms later comes after the single click has run at 300 ms and
  // counts as a new first press.
  m_singleClick = tulo::Timer::singleShot(kDoubleClickInterval,
                                          [this, justFocused] { singleClick(justFocused); });
}

void VideoPlayerRegion::singleClick(bool justFocused) {
  const VideoManagerQueries& manager = videoQueries();
  // A click that brought the window to the front does not pause the video.
  if (justFocused && manager.isPlaying()) return;
  videoCommands().smartPlay();
  // The playing state is read again after smartPlay, so the statistic's type comes from the state
  // after the command, not from the one tested above.
  shortcutStat(manager.isPlaying() ? keyboard_keys::kTypePlay : keyboard_keys::kTypePause);
}

void VideoPlayerRegion::doubleClick() {
  videoCommands().handleFullScreen();
  shortcutStat(keyboard_keys::kTypeFullscreen);
}

VideoArea::VideoArea(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoArea");
  setAttribute(Qt::WA_Hover);
  // Bottom to top; each layer fills the area.
  m_playerRegion = new VideoPlayerRegion(this);
  // The loading container is created right after the player region, so it lies over the video and
  // under every layer that stack adds.
  m_loadingContainer = new VideoLoadingContainer(this);
  m_parts[VideoSlot::subtitles] = stack(VideoParts::build(VideoSlot::subtitles), true);
  // stack returns the very widget it was given, which is why the cast back to VideoLoading holds.
  m_bufferSpinner =
      static_cast<VideoLoading*>(stack(std::make_unique<VideoLoading>(false, ""), true));
  m_parts[VideoSlot::toolbar] = stack(VideoParts::build(VideoSlot::toolbar), false);
  m_parts[VideoSlot::episodeAlert] = stack(VideoParts::build(VideoSlot::episodeAlert), false);
  stack(std::make_unique<VnToastWidget>(), true);
}

// Layers must be added from bottom to top, since each call raises its widget over those before it.
// A layer that ignores the pointer lets clicks fall through to the layers below, down to the
// player region.
QWidget* VideoArea::stack(std::unique_ptr<QWidget> layer, bool ignoresPointer) {
  QWidget* added = adopt(std::move(layer), this);
  if (ignoresPointer) added->setAttribute(Qt::WA_TransparentForMouseEvents);
  added->setGeometry(rect());
  added->raise();
  return added;
}

// A slot that the constructor did not fill gives null.
QWidget* VideoArea::part(VideoSlot slot) const {
  auto found = m_parts.find(slot);
  return found == m_parts.end() ? nullptr : found->second;
}

void VideoArea::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  useIdle().onEvent();
}

void VideoArea::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  useIdle().onEvent();
}

void VideoArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // This reaches all child widgets, not just the stacked layers, so a widget parented to the area
  // later is stretched over it too.
  for (QObject* object : children()) {
    if (auto* child = qobject_cast<QWidget*>(object)) child->setGeometry(rect());
  }
}

SideArea::SideArea(QWidget* parent) : QWidget(parent) {
  setObjectName("SideArea");
  m_mainPanel = adopt(VideoParts::build(VideoSlot::mainPanel), this);
}

// The sub-panel pointer is itself the open state, so it must be nulled together with the delete.
// The change also alters areaWidth, so the owner has to lay out again, as VideoFrame::apply does.
void SideArea::setSubPanelOpen(bool open) {
  if (open == subPanelOpen()) return;
  if (open) {
    m_subPanel = adopt(VideoParts::build(VideoSlot::subPanel), this);
  } else {
    delete m_subPanel;
    m_subPanel = nullptr;
  }
  layoutParts();
  update();
}

int SideArea::areaWidth() const {
  return subPanelOpen() ? Video::kSideAreaWithSubPanelWidth : Video::kSidePanelWidth;
}

QWidget* SideArea::part(VideoSlot slot) const {
  if (slot == VideoSlot::mainPanel) return m_mainPanel;
  if (slot == VideoSlot::subPanel) return m_subPanel;
  return nullptr;
}

void SideArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = Video::kSideAreaRadius;
  const QRectF box = rect();
  // Rounded at the two top corners only.
  QPainterPath shape;
  shape.moveTo(box.left(), box.bottom() + 1);
  shape.lineTo(box.left(), box.top() + radius);
  shape.quadTo(box.left(), box.top(), box.left() + radius, box.top());
  shape.lineTo(box.right() + 1 - radius, box.top());
  shape.quadTo(box.right() + 1, box.top(), box.right() + 1, box.top() + radius);
  shape.lineTo(box.right() + 1, box.bottom() + 1);
  shape.closeSubpath();
  QLinearGradient gradient(box.topLeft(), box.bottomLeft());
  gradient.setColorAt(0, look::kPanel);
  gradient.setColorAt(1, look::kBlack);
  painter.fillPath(shape, gradient);
  // The divider falls in the one-pixel column, 354 to 355, that layoutParts leaves free between
  // the two panels.
  if (subPanelOpen()) {
    painter.fillRect(QRectF(Video::kSidePanelWidth, 0, Video::kDividerWidth, height()),
                     look::kVeilGlow);
  }
}

void SideArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void SideArea::layoutParts() {
  m_mainPanel->setGeometry(0, 0, Video::kSidePanelWidth, height());
  if (m_subPanel) {
    // The sub-panel starts at 709 - 354 = 355 and so ends exactly at the open area's right edge.
    m_subPanel->setGeometry(Video::kSideAreaWithSubPanelWidth - Video::kSidePanelWidth, 0,
                            Video::kSidePanelWidth, height());
  }
}

// The pip flag decides which children exist: the side area, video area, centre control and header
// stay null in picture-in-picture, and the pip control stays null otherwise. Creation order is
// stacking order, which puts the header on top. In a regular frame the player region belongs to
// the video area and is only borrowed here.
VideoFrame::VideoFrame(bool pip, QWidget* parent) : QWidget(parent), m_pip(pip) {
  setObjectName(pip ? "PipFrame" : "VideoFrame");
  if (m_pip) {
    m_playerRegion = new VideoPlayerRegion(this);
    m_pipControl = adopt(VideoParts::build(VideoSlot::pipControl), this);
  } else {
    m_videoArea = new VideoArea(this);
    m_playerRegion = m_videoArea->playerRegion();
    m_centerControl = new CenterControl(this);
    m_header = adopt(VideoParts::build(VideoSlot::header), this);
  }
  layoutChildren();
}

void VideoFrame::apply(const VideoFrameView& view) {
  if (!m_pip) {
    const bool panel = view.windowStyle == WindowStyle::panel;
    if (panel && !m_sideArea) {
      m_sideArea = new SideArea(this);
      // The frame may already be on screen, and Qt does not show a child added to a visible parent
      // by itself.
      m_sideArea->show();
    } else if (!panel && m_sideArea) {
      delete m_sideArea;
      m_sideArea = nullptr;
    }
    // The sub-panel must be settled before layoutChildren, which reads the area's width.
    if (m_sideArea) m_sideArea->setSubPanelOpen(view.subPanelOpen);
    // A newly made side area lands on top of its siblings, so the header is raised over it again.
    if (m_header) m_header->raise();
    layoutChildren();
    m_videoArea->update();
  }
  // The cursor follows hover-off in both kinds of frame, which is why this stands outside the
  // branch.
  m_playerRegion->build(view.hoverOff ? Qt::BlankCursor : Qt::ArrowCursor);
}

void VideoFrame::setController(const std::shared_ptr<vexo::LumbraPlayerController>& controller) {
  m_playerRegion->setController(controller);
}

QWidget* VideoFrame::part(VideoSlot slot) const {
  switch (slot) {
    case VideoSlot::header:
      return m_header;
    case VideoSlot::pipControl:
      return m_pipControl;
    case VideoSlot::mainPanel:
    case VideoSlot::subPanel:
      return m_sideArea ? m_sideArea->part(slot) : nullptr;
    // The remaining slots belong to the video area and give null in picture-in-picture.
    default:
      return m_videoArea ? m_videoArea->part(slot) : nullptr;
  }
}

void VideoFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void VideoFrame::layoutChildren() {
  if (m_pip) {
    m_playerRegion->setGeometry(rect());
    m_pipControl->setGeometry(rect());
    return;
  }
  const int side = m_sideArea ? m_sideArea->areaWidth() : 0;
  // For a width of 1000 with only the main panel open, the video gets 1000 - 354 - 1 = 645 and the
  // side area starts at 646. Without a side area it gets 999. The clamp keeps a narrow window from
  // giving a negative width.
  const int videoWidth = std::max(0, width() - side - Video::kVideoAreaGap);
  m_videoArea->setGeometry(0, 0, videoWidth, height());
  // The toggle hugs the right edge of the video area, vertically centred.
  m_centerControl->setGeometry(videoWidth - CenterControl::kWidth,
                               (height() - CenterControl::kHeight) / 2, CenterControl::kWidth,
                               CenterControl::kHeight);
  if (m_sideArea) {
    // The area starts 52 pixels down, so in a frame 600 high it is 548 high.
    m_sideArea->setGeometry(width() - side, Video::kSideAreaTop, side,
                            std::max(0, height() - Video::kSideAreaTop));
  }
  // The header is given the whole frame, not only a strip at the top.
  m_header->setGeometry(rect());
}

}  // namespace vorna::internal
