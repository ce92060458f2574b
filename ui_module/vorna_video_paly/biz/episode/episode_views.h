#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "vorna_video_paly/biz/episode/episode_list_state.h"

class QFont;
class QLabel;

namespace vorna {

struct CloudVideoTabSeriesVideo;

// The episode record of a series or folder video (read from its raw JSON);
// none for none.
std::optional<CloudEpisodeFileInfo> episodeOf(
    const std::shared_ptr<CloudVideoTabSeriesVideo>& video);

// "<duration>    <size>" of an episode: formatMs of the duration in ms and
// formatFileSize of the size.
std::string episodeDetailText(const CloudEpisodeFileInfo& info);

// The height of `lines` lines of text in `font`, with 2 px to spare below.
int linesHeight(const QFont& font, int lines);

// A picture of an episode: an empty box without an address; otherwise the
// picture at the address (fetched through the module's picture cache with
// the drive's headers, which carry the cookie only to service hosts),
// cropped to cover the box on a grey background and clipped to the corner
// radius; a failed load shows an icon. UI event loop only.
class EpisodeThumbnail : public QWidget {
 public:
  static constexpr char kFallbackIcon[] =
      ":/vorna_video_paly/assets/images/video_player/episode_thumbnail_fallback.svg";
  enum class State { empty, loading, loaded, failed };

  EpisodeThumbnail(std::string url, QSize size, double radius, QWidget* parent = nullptr);
  ~EpisodeThumbnail() override;

  State state() const { return m_state; }
  const std::string& url() const { return m_url; }
  // The end of the load: the cached file, or none when it failed.
  void onLoaded(const std::optional<QString>& file);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_url;
  double m_radius;
  State m_state = State::empty;
  QImage m_image;
};

// The thumbnail (99 × 62, radius 6) and, to its right, the title (at most two
// lines, 200 px wide, breakable at any character) above the detail text (one
// line). UI event loop only.
class EpisodeInfoView : public QWidget {
 public:
  static constexpr int kThumbWidth = 99;
  static constexpr int kThumbHeight = 62;
  static constexpr int kTitleWidth = 200;
  static constexpr int kGap = 10;

  EpisodeInfoView(std::string thumbnail, const std::string& title, const std::string& detail,
                  QWidget* parent = nullptr);

  EpisodeThumbnail* thumbnail() const { return m_thumbnail; }
  QLabel* title() const { return m_title; }
  QLabel* detail() const { return m_detail; }

 private:
  EpisodeThumbnail* m_thumbnail = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_detail = nullptr;
};

// The information view of an episode record.
std::unique_ptr<EpisodeInfoView> makeEpisodeInfoView(const CloudEpisodeFileInfo& info,
                                                     QWidget* parent = nullptr);

}  // namespace vorna
