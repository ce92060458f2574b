#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/window_types.h"
#include "vorna_video_paly/utils/window_service.h"

class QLabel;
class QPushButton;

namespace vorna {

class FrostedGlass;

// What the alert card shows: the countdown, the next episode and the card's
// distance from the left edge. Equal when the countdown, `left` and the next
// file id are.
struct EpisodeAlertViewModel {
  int countdown = 5;
  std::optional<CloudEpisodeFileInfo> next;
  double left = 50.0;

  std::string nextFid() const { return next ? next->fid : std::string(); }
  // "sec:<countdown> fid:<next fid>".
  std::string toString() const;
  bool operator==(const EpisodeAlertViewModel& other) const;
};

// The card's distance from the left edge of the video area: the larger of
// 20 and (window width − side-panel width − 846) / 2, where the side panels
// take 354 px (709 with the sub-panel) in the panel style and nothing
// otherwise.
double episodeAlertLeft(double windowWidth, WindowStyle style, SubPanelState subPanel);

// The next-episode alert over the lower left of the video: during the last
// five seconds of a video that has a next episode it counts down to the
// automatic switch, with "取消" (skips the automatic switch at the end of
// this video) and "立即播放" (plays the next episode now). Shown only while
// the user setting `autoPlayNextSeries` is on. It fills the video area and
// takes the pointer only on the card. It follows the video manager and the
// window service from its construction until it is destroyed. UI event loop
// only.
class EpisodeAutoPlayAlert : public QWidget,
                             public VideoManagerEventObserver,
                             public WindowEventObserver {
 public:
  static constexpr int kCardWidth = 397;
  static constexpr int kCardHeight = 137;
  static constexpr int kBottom = 92;
  static constexpr int kCountdownFrom = 5;

  explicit EpisodeAutoPlayAlert(QWidget* parent = nullptr);
  ~EpisodeAutoPlayAlert() override;

  bool cancelled = false;
  bool exposed = false;
  bool visible() const { return m_visible; }
  const EpisodeAlertViewModel& viewModel() const { return m_viewModel; }
  // The card, null while hidden.
  QWidget* card() const { return m_card; }
  QLabel* countdownLabel() const { return m_countdown; }
  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* playButton() const { return m_play; }

  void showAlert(bool show, int countdown);

  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override;
  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;
  void onWillPlayVideo(const MediaSource& source, VideoFromType from) override;
  void onComplete() override;
  void onNextPlayVideoChange(const std::shared_ptr<CloudVideoTabSeriesVideo>& next) override;
  void onWindowResized(bool isPip, Size size) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> countdown(std::chrono::milliseconds position, std::chrono::milliseconds duration);
  QCoro::Task<> seek(int position);
  void setCardVisible(bool visible);
  void onCancel();
  void onPlayNow();
  // Builds the card again from the view model.
  void rebuild();
  void place();

  bool m_visible = false;
  EpisodeAlertViewModel m_viewModel;
  std::chrono::milliseconds m_duration{0};
  QWidget* m_card = nullptr;
  QLabel* m_countdown = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_play = nullptr;
};

// The part of the video screen's next-episode slot.
std::unique_ptr<QWidget> makeEpisodeAutoPlayAlert();

}  // namespace vorna

template <>
struct std::hash<vorna::EpisodeAlertViewModel> {
  std::size_t operator()(const vorna::EpisodeAlertViewModel& model) const;
};
