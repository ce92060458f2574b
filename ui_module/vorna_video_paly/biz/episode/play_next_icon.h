#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"

namespace vorna {

class Popover;

// The control bar's next-video entry: a 32 × 32 icon (at 30 % opacity while
// there is no next video, and still clickable) that plays the next video of
// the series or folder at once, at most once a second, and shows a card
// describing it while hovered. It follows the video manager's next video
// while it exists. UI event loop only.
class PlayNextIcon : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr char kIcon[] =
      ":/vorna_video_paly/assets/images/video_player/video_next_icon.svg";
  static constexpr int kIconSize = 32;
  static constexpr double kDimmed = 0.3;
  static constexpr double kCardRight = -302.0;
  static constexpr double kCardBottom = 84.0;
  static constexpr int kCardHeight = 125;

  explicit PlayNextIcon(QWidget* parent = nullptr);
  ~PlayNextIcon() override;

  const std::optional<CloudEpisodeFileInfo>& next() const { return m_next; }
  bool busy = false;
  // The icon's opacity: 1, or 0.3 without a next video.
  double iconOpacity() const;
  Popover* popover() const { return m_popover; }
  // The icon view (takes the taps).
  QWidget* icon() const { return m_icon; }

  // A tap on the icon.
  void tap();

  void onNextPlayVideoChange(const std::shared_ptr<CloudVideoTabSeriesVideo>& next) override;

 private:
  QCoro::Task<> playNext(CloudEpisodeFileInfo next);
  void rebuild();
  // The hover card of the next video (an empty view without one).
  QWidget* makeCard() const;

  std::optional<CloudEpisodeFileInfo> m_next;
  Popover* m_popover = nullptr;
  QWidget* m_icon = nullptr;
};

}  // namespace vorna
