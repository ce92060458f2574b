#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

class DelayedTooltip;
class EpisodeThumbnail;
class LottieView;

namespace series_style {

inline constexpr const char* kFamily = look::kCardFamily;
inline constexpr char kPlayingAnimation[] =
    ":/vorna_video_paly/assets/images/video_player/lottie/series_playing.json";
inline constexpr QColor kPlayingBlue = look::kAccent;
// A font of the series panel: the weight applies everywhere but on Windows,
// which keeps its default weight.
QFont font(double pixelSize, int weight, const char* family = kFamily);

}  // namespace series_style

// One video of the series list: the cover (thumbnail, best resolution and
// duration), the name (blue with the playing animation before it when it is
// the playing video) and the watch history. 98 px high. UI event loop only.
class SeriesNormalVideo : public TapButton {
 public:
  static constexpr int kHeight = 98;
  static constexpr int kMargin = 6;
  static constexpr int kInsetX = 16;
  static constexpr int kInsetY = 8;
  static constexpr int kCoverWidth = 123;
  static constexpr int kCoverHeight = 82;
  static constexpr int kCoverGap = 12;
  static constexpr int kNameGap = 18;
  static constexpr int kAnimationSize = 16;
  static constexpr int kAnimationGap = 6;

  SeriesNormalVideo(std::shared_ptr<CloudVideoTabSeriesVideo> video, bool isCurrent, bool isPlaying,
                    std::function<void()> onTap,
                    std::function<void(const std::shared_ptr<CloudVideoTabSeriesVideo>&)> onHover,
                    QWidget* parent = nullptr);
  ~SeriesNormalVideo() override;

  const std::shared_ptr<CloudVideoTabSeriesVideo>& video() const { return m_video; }
  bool isCurrent() const { return m_isCurrent; }
  // The width of the name's text box.
  int nameWidth() const;
  // The name as drawn, and its colour.
  std::string nameText() const;
  QColor nameColour() const;
  std::optional<std::string> badge() const { return m_badge; }
  std::string historyText() const;
  std::string durationText() const;
  QRect coverRect() const;
  QRect nameRect() const;
  QRect historyRect() const;
  EpisodeThumbnail* thumbnail() const { return m_thumbnail; }
  LottieView* playingAnimation() const { return m_animation; }
  DelayedTooltip* nameTooltip() const { return m_tooltip; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  void paintCover(QPainter& painter) const;
  void paintName(QPainter& painter) const;

  std::shared_ptr<CloudVideoTabSeriesVideo> m_video;
  bool m_isCurrent;
  std::function<void(const std::shared_ptr<CloudVideoTabSeriesVideo>&)> m_onHover;
  std::optional<std::string> m_badge;
  EpisodeThumbnail* m_thumbnail = nullptr;
  LottieView* m_animation = nullptr;
  QWidget* m_nameArea = nullptr;
  // Where the history line lies; it bears the painted line as its name.
  QWidget* m_historyArea = nullptr;
  DelayedTooltip* m_tooltip = nullptr;
};

}  // namespace vorna
