#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/widgets/video_paly/part_table.h"

class QHBoxLayout;

namespace vorna {

class ImageWidget;

// Whether a control bar offered `width` logical pixels has room for the
// series entry: strictly more than 564.
bool isWideControlBar(double width);

// The places of the control bar that other screens fill: the next-episode
// button, the series entry, and the speed, resolution, settings and volume
// menus.
enum class ControlBarSlot {
  playNextIcon,
  seriesEntry,
  speed,
  resolutionEntry,
  settingEntry,
  volume
};

// Builds the parts that the control bar puts in each slot, once per control
// bar. The built-in parts are the features' and the menus' own; a slot whose
// builder gives nothing holds an empty part named after the slot. UI event
// loop only.
class ControlBarParts {
 public:
  using Builder = PartBuilder;

  // A new part for `slot`.
  static std::unique_ptr<QWidget> build(ControlBarSlot slot);
  // Replaces the built-in builder of `slot`; nullptr restores it.
  static void setBuilder(ControlBarSlot slot, Builder builder);
  // The object name of the slot's empty part ("Speed", "Volume", ...).
  static std::string_view name(ControlBarSlot slot);
};

// A 32 × 32 white icon button of the control bar. UI event loop only.
class ToolbarIconButton : public TapButton {
 public:
  explicit ToolbarIconButton(QWidget* parent = nullptr);
  void setIcon(const QString& asset);
  const QString& icon() const { return m_asset; }
  void setTip(const QString& tip) { setToolTip(tip); }

 protected:
  virtual void onTap() = 0;

 private:
  ImageWidget* m_image = nullptr;
  QString m_asset;
};

// The play/pause button: the pause icon while the video plays; a tap
// toggles through the video manager (which ignores it until the player is
// prepared).
class PlayIcon : public ToolbarIconButton {
 public:
  explicit PlayIcon(QWidget* parent = nullptr);

 protected:
  void onTap() override;

 private:
  void present(bool playing);
  StateContainer<AppState>::Subscription m_subscription;
};

// The play times at both ends of the progress bar: the position at the
// left, the duration at the right, both hours:minutes:seconds, recomputed
// from the video manager at each progress, seek and new-video notification.
class PlayTime : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr int kTimeWidth = 50;

  explicit PlayTime(QWidget* parent = nullptr);
  ~PlayTime() override;

  std::string current = "00:00:00";
  std::string total = "00:00:00";

  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override;
  void onWillPlayVideo(const MediaSource& source, VideoFromType from) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
};

// The picture-in-picture button; absent during the start phase.
class VideoPip : public ToolbarIconButton {
 public:
  static constexpr std::chrono::milliseconds kHideWait{100};
  explicit VideoPip(QWidget* parent = nullptr);

 protected:
  void onTap() override;

 private:
  StateContainer<AppState>::Subscription m_subscription;
};

// The full-screen button: enter or leave full screen.
class FullScreen : public ToolbarIconButton {
 public:
  explicit FullScreen(QWidget* parent = nullptr);

 protected:
  void onTap() override;

 private:
  void present(bool fullScreen);
  StateContainer<AppState>::Subscription m_subscription;
};

// The lower row of the toolbar: play, next episode and the download speed
// at the left; series entry (only when wide), speed, resolution, settings,
// volume, picture-in-picture and full screen at the right.
class ControlBar : public QWidget {
 public:
  static constexpr int kGroupHeight = 40;
  explicit ControlBar(QWidget* parent = nullptr);

  bool wide() const { return m_wide; }
  QWidget* seriesEntry() const { return m_seriesEntry; }
  PlayIcon* playIcon() const { return m_playIcon; }
  VideoPip* pip() const { return m_pip; }
  FullScreen* fullScreen() const { return m_fullScreen; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool m_wide = false;
  PlayIcon* m_playIcon = nullptr;
  QWidget* m_seriesEntry = nullptr;
  VideoPip* m_pip = nullptr;
  FullScreen* m_fullScreen = nullptr;
};

}  // namespace vorna
