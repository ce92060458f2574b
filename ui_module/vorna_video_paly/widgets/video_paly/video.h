#pragma once

#include <QPointer>
#include <QWidget>
#include <any>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tulo/clock.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/store/window_types.h"
#include "vorna_video_paly/widgets/video_paly/video_parts.h"

namespace vexo {
class LumbraPlayerController;
}

namespace vorna {

namespace internal {
class VideoArea;
class VideoFrame;
class VideoPlayerRegion;
}  // namespace internal

// What the video screen's frame is built from; the frame is built again only
// when one of the three changes.
struct VideoFrameView {
  WindowStyle windowStyle = WindowStyle::normal;
  bool hoverOff = false;
  bool subPanelOpen = false;

  static VideoFrameView of(const AppState& state);
  bool operator==(const VideoFrameView&) const = default;
};

// The home screen of a video window (`Video`), made once with the window. It
// starts the video side of the module (player id, funnel, user information,
// the launch-timing record, the player), shows the player with the screen's
// parts stacked over it in the frame of the window style (normal, panel with
// the side area, picture-in-picture), and turns clicks, double clicks, drags
// and keys on the video into commands: the keys the keyboard controller
// claims go out on the event bus under their logical key ids (a VideoKeyEvent
// each; of a held key's auto-repeat only the downs), the others are passed
// on. The parts of other features sit in the slots of VideoParts. UI event
// loop only.
class Video : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr int kSidePanelWidth = 354;
  static constexpr int kSideAreaWithSubPanelWidth = 709;
  static constexpr double kDividerWidth = 0.5;
  static constexpr int kSideAreaTop = 52;
  static constexpr int kSideAreaRadius = 8;
  static constexpr int kVideoAreaGap = 1;
  // The wait before the launch-timing record on every platform but macOS.
  static constexpr std::chrono::milliseconds kLaunchReportDelay{5000};
  static constexpr std::chrono::milliseconds kResumeToastDuration{3000};
  static constexpr std::chrono::milliseconds kNoAudioDeviceToastDuration{5000};

  explicit Video(QWidget* parent = nullptr);
  ~Video() override;

  void onPlayerCreate(VideoManager& manager) override;

  // What the screen holds now, for the features in its slots and for tests.
  const std::shared_ptr<vexo::LumbraPlayerController>& playerController() const;
  const VideoFrameView& frameView() const { return m_view; }
  // The frame of the current window style.
  QWidget* frame() const;
  // The video area of the normal and panel frames, null in picture-in-picture.
  QWidget* videoArea() const;
  // The side area of the panel frame, else null.
  QWidget* sideArea() const;
  // The region that shows the player and takes the pointer.
  QWidget* playerRegion() const;
  // The part in `slot` of the current frame, or null when the frame has none.
  QWidget* part(VideoSlot slot) const;

  // The logical key id of a Qt key, as decimal text: the player's seven keys
  // have their own ids, any other key its Qt key code.
  static std::string logicalKeyId(int qtKey);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void create();
  void listen();
  void build(const VideoFrameView& view);
  void reportLaunchTiming();
  void onVideoChanged(const std::any& argument);
  void onInit();
  // Emits a claimed key on the bus; whether the key was claimed.
  bool emitKey(QKeyEvent* event, bool down);

  bool m_launchReportPending = false;
  tulo::Timer m_launchReport;
  VideoFrameView m_view;
  std::shared_ptr<vexo::LumbraPlayerController> m_controller;
  internal::VideoFrame* m_frame = nullptr;
  Store::Container::Subscription m_frameSubscription;
};

}  // namespace vorna
