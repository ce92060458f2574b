#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "vorna_video_paly/component/fixed_mouse_region.h"
#include "vorna_video_paly/widgets/video_paly/video.h"

namespace vexo {
class LumbraPlayer;
class LumbraPlayerController;
}  // namespace vexo

namespace vorna {
class CenterControl;
class VideoLoading;
class VideoLoadingContainer;
}  // namespace vorna

namespace vorna::internal {

// The region that shows the player (or nothing before there is one) and
// takes the pointer over the video: pointer movement counts as activity, a
// drag moves the window, a single click toggles play and pause once no
// second press came within the double-click interval, and a double click
// toggles full screen. UI event loop only.
class VideoPlayerRegion : public FixedMouseRegion {
 public:
  static constexpr std::chrono::milliseconds kDoubleClickInterval{300};

  explicit VideoPlayerRegion(QWidget* parent = nullptr);

  void setController(const std::shared_ptr<vexo::LumbraPlayerController>& controller);
  vexo::LumbraPlayer* player() const { return m_player; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void singleClick(bool justFocused);
  void doubleClick();

  QWidget* m_holder;
  bool m_pressed = false;
  bool m_dragging = false;
  bool m_secondPress = false;
  QPoint m_pressAt;
  tulo::Timer m_singleClick;
  vexo::LumbraPlayer* m_player = nullptr;  // a child of m_holder
};

// The video area of the normal and panel frames: the player region with the
// overlays and the parts of its slots stacked over it, each filling the area.
// UI event loop only.
class VideoArea : public QWidget {
 public:
  explicit VideoArea(QWidget* parent = nullptr);

  VideoPlayerRegion* playerRegion() const { return m_playerRegion; }
  VideoLoadingContainer* loadingContainer() const { return m_loadingContainer; }
  VideoLoading* bufferSpinner() const { return m_bufferSpinner; }
  QWidget* part(VideoSlot slot) const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Adds `layer` on top of the stack.
  QWidget* stack(std::unique_ptr<QWidget> layer, bool ignoresPointer);

  VideoPlayerRegion* m_playerRegion;
  VideoLoadingContainer* m_loadingContainer;
  VideoLoading* m_bufferSpinner;
  std::map<VideoSlot, QWidget*> m_parts;
};

// The side area of the panel frame: the side panel column and, with the
// sub-panel open, the divider and the sub-panel, over a dark vertical
// gradient with rounded top corners. UI event loop only.
class SideArea : public QWidget {
 public:
  explicit SideArea(QWidget* parent = nullptr);

  // Builds or drops the sub-panel.
  void setSubPanelOpen(bool open);
  bool subPanelOpen() const { return m_subPanel != nullptr; }
  int areaWidth() const;
  QWidget* part(VideoSlot slot) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutParts();

  QWidget* m_mainPanel;
  QWidget* m_subPanel = nullptr;
};

// The frame of one window style: in picture-in-picture the player region
// with the picture-in-picture controls over it; otherwise the video area, the
// side area in panel style, and the header over everything. Normal and panel
// share one frame; picture-in-picture has a frame of its own. UI event loop
// only.
class VideoFrame : public QWidget {
 public:
  VideoFrame(bool pip, QWidget* parent);

  bool isPip() const { return m_pip; }
  // Follows the view: opens or closes the side area and its sub-panel, and
  // hides the cursor over the player while hover-off is true.
  void apply(const VideoFrameView& view);
  void setController(const std::shared_ptr<vexo::LumbraPlayerController>& controller);

  VideoArea* videoArea() const { return m_videoArea; }
  SideArea* sideArea() const { return m_sideArea; }
  CenterControl* centerControl() const { return m_centerControl; }
  VideoPlayerRegion* playerRegion() const { return m_playerRegion; }
  QWidget* part(VideoSlot slot) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutChildren();

  bool m_pip;
  VideoPlayerRegion* m_playerRegion = nullptr;
  VideoArea* m_videoArea = nullptr;
  SideArea* m_sideArea = nullptr;
  CenterControl* m_centerControl = nullptr;
  QWidget* m_header = nullptr;
  QWidget* m_pipControl = nullptr;
};

}  // namespace vorna::internal
