#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"

namespace vorna {

class Loading;

// The side-panel toggle: a slim tab at the right edge of the video area that
// opens and closes the side panel. Absent for a share preview; it fades with
// hover-off, and in the normal style the tab itself goes while the pointer is
// idle. Follows every store change. UI event loop only.
class CenterControl : public TapButton {
 public:
  static constexpr int kWidth = 20;
  static constexpr int kHeight = 80;
  static constexpr std::chrono::milliseconds kFade{300};
  static inline const QString kArrowIcon =
      ":/vorna_video_paly/assets/images/video_player/video_panel_arrow.svg";

  explicit CenterControl(QWidget* parent = nullptr);
  ~CenterControl() override;

  // Whether the tab (not the empty box) is shown.
  bool tabShown() const;
  double opacity() const;
  // The arrow's turn: 0 in the panel style, 3.14 otherwise.
  double arrowTurn() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Only the tab takes a click, not the empty box in its place.
  bool hitButton(const QPoint& pos) const override;

 private:
  void follow(const AppState& state);
  void tap();

  bool m_sharePreview = false;
  bool m_hoverOff = false;
  WindowState m_window;
  // 0 shown, 1 faded out.
  EngineAnimation m_fade;
  Store::Container::Subscription m_subscription;
};

// The loading spinner: the ring with an optional caption. It follows the
// player's buffering on the event bus (shown after 1 s of buffering, hidden at
// the buffer end and at "onInit", shown on an error after the first frame;
// it reports every error), for as long as it exists: its listeners go with
// it. UI event loop only.
class VideoLoading : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kShowDelay{1000};

  VideoLoading(bool visible, QString caption, QWidget* parent = nullptr);
  ~VideoLoading() override;

  // A rebuild with a new caption; the visible flag stays.
  void setCaption(QString caption);
  bool spinnerVisible() const { return m_visible; }
  bool showPending() const { return m_showTimer.isActive(); }
  const QString& caption() const { return m_caption; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setSpinnerVisible(bool visible);
  void onBufferStart();
  void onBufferEnd();
  void onError(const std::any& argument);

  bool m_visible;
  QString m_caption;
  tulo::Timer m_showTimer;
  Loading* m_ring;
  // Its registrations on the event bus, removed when it goes.
  std::vector<std::pair<std::string, EventBus::ListenerId>> m_listeners;
};

// The overlay status of the video, worked out from the video slice.
enum class VideoLoadingStatus { loading, transcoding, fail, success };
VideoLoadingStatus videoLoadingStatus(const VideoState& video);

// The loading, transcoding and error overlay centred on the video: the
// spinner with "视频加载中" or the transcoding caption, or the error picture
// with the error's message. It redraws only when the status changes and
// takes no pointer input. UI event loop only.
class VideoLoadingContainer : public QWidget {
 public:
  static constexpr int kErrorPictureSize = 120;
  static inline const QString kErrorPicture =
      ":/vorna_video_paly/assets/images/video_player/video_paly_error.png";

  explicit VideoLoadingContainer(QWidget* parent = nullptr);
  ~VideoLoadingContainer() override;

  VideoLoadingStatus status() const { return m_status; }
  // The spinner while loading or transcoding, else null.
  VideoLoading* spinner() const { return m_spinner; }
  // The error message shown, empty when none.
  QString errorText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show(VideoLoadingStatus status);
  void relayout();

  VideoLoadingStatus m_status;
  QPointer<VideoLoading> m_spinner;
  QWidget* m_error = nullptr;
  Store::Container::Subscription m_subscription;
};

}  // namespace vorna
