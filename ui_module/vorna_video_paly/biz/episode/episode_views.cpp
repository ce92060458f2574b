/*
 * Builds the widgets that show an episode: a thumbnail fetched in the background with the title
 * and detail text beside it. episodeOf turns a series or folder video into a CloudEpisodeFileInfo,
 * and makeEpisodeInfoView lays that record out as an EpisodeInfoView, which creates its own
 * EpisodeThumbnail. The thumbnail starts its fetch in the constructor, and loadThumbnail hands the
 * result to onLoaded if the widget still exists. Painting reads only the state and image those two
 * steps leave behind.
 */
#include "vorna_video_paly/biz/episode/episode_views.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

constexpr QColor kThumbnailBackground = look::kCardExport;
constexpr int kFallbackIconSize = 24;
// Room below the last of a block of lines, so that its descent is not cut.
constexpr int kLinesSpare = 2;

// The arguments are taken by value so that they stay valid in the coroutine while the fetch is
// suspended. The widget may be deleted in that time; the QPointer is then null and the result is
// dropped. A std::exception from the awaited fetch becomes an empty file, which onLoaded treats as
// a failed load.
QCoro::Task<> loadThumbnail(QPointer<EpisodeThumbnail> view, std::string url) {
  auto fetching = ImageCache::instance().getSingleFile(QString::fromStdString(url),
                                                       DioService::getCloudDriveHeaders(url));
  std::optional<QString> file;
  try {
    file = co_await std::move(fetching);
  } catch (const std::exception&) {
    file.reset();
  }
  if (view) view->onLoaded(file);
}

QLabel* textLabel(const std::string& text, int pixelSize, const QColor& ink, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setFont(look::font(pixelSize));
  label->setStyleSheet(look::textStyle(ink));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

}  // namespace

std::optional<CloudEpisodeFileInfo> episodeOf(
    const std::shared_ptr<CloudVideoTabSeriesVideo>& video) {
  // The record is read from the raw JSON alone, so a video without it counts as no episode.
  if (!video || !video->json) return std::nullopt;
  return CloudEpisodeFileInfo::fromJson(*video->json);
}

std::string episodeDetailText(const CloudEpisodeFileInfo& info) {
  return CommonUtil::formatMs(info.duration) + "    " + CommonUtil::formatFileSize(info.size);
}

int linesHeight(const QFont& font, int lines) {
  // With a line spacing of 18 px, two lines give 18 * 2 + 2 = 38 px.
  return QFontMetrics(font).lineSpacing() * lines + kLinesSpare;
}

// Thumbnail.

EpisodeThumbnail::EpisodeThumbnail(std::string url, QSize size, double radius, QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_radius(radius) {
  setObjectName("EpisodeThumbnail");
  setFixedSize(size);
  setAttribute(Qt::WA_TranslucentBackground);
  if (m_url.empty()) return;
  // Set before the spawn: set after it, this could overwrite the outcome of a load that had
  // already ended.
  m_state = State::loading;
  tulo::spawn(loadThumbnail(QPointer<EpisodeThumbnail>(this), m_url));
}

EpisodeThumbnail::~EpisodeThumbnail() = default;

// A file that cannot be decoded leaves the image null and so counts as failed, just like a missing
// file.
void EpisodeThumbnail::onLoaded(const std::optional<QString>& file) {
  QImage image;
  if (file) image.load(*file);
  if (image.isNull()) {
    m_state = State::failed;
  } else {
    m_image = std::move(image);
    m_state = State::loaded;
  }
  update();
}

void EpisodeThumbnail::paintEvent(QPaintEvent*) {
  if (m_state == State::empty) return;
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
  painter.setClipPath(clip);
  // The grey shows alone while the picture loads, and behind the icon after a failure.
  painter.fillRect(rect(), kThumbnailBackground);
  if (m_state == State::loaded) {
    // Cover: scale to fill the box, crop the overflow around the centre.
    const QSizeF scaled =
        QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // A 1920 × 1080 picture in a 99 × 62 box scales to about 110.2 × 62, so x is about −5.6 and y
    // is 0; the clip path cuts the excess off both sides.
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter.drawImage(target, m_image);
  } else if (m_state == State::failed) {
    // Dividing by 2.0 keeps half pixels: in a 99 × 62 box the icon starts at (37.5, 19).
    QSvgRenderer icon{QString(kFallbackIcon)};
    icon.render(&painter,
                QRectF((width() - kFallbackIconSize) / 2.0, (height() - kFallbackIconSize) / 2.0,
                       kFallbackIconSize, kFallbackIconSize));
  }
}

// Information view.

EpisodeInfoView::EpisodeInfoView(std::string thumbnail, const std::string& title,
                                 const std::string& detail, QWidget* parent)
    : QWidget(parent) {
  setObjectName("EpisodeInfoView");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kGap);
  m_thumbnail =
      new EpisodeThumbnail(std::move(thumbnail), QSize(kThumbWidth, kThumbHeight), 6, this);
  row->addWidget(m_thumbnail, 0, Qt::AlignTop);

  auto* texts = new QWidget(this);
  texts->setFixedSize(kTitleWidth, kThumbHeight);
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  m_title = textLabel(toWrapLineString(title), 13, look::kTextLead, texts);
  m_title->setObjectName("EpisodeTitle");
  m_title->setWordWrap(true);
  // Replaces the vertical centring set by textLabel, so that a short title starts at the top of
  // its label.
  m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_title->setFixedWidth(kTitleWidth);
  // Two lines at most.
  m_title->setMaximumHeight(linesHeight(m_title->font(), 2));
  m_detail = textLabel(detail, 12, look::kTextHalf, texts);
  m_detail->setObjectName("EpisodeDetail");
  m_detail->setFixedWidth(kTitleWidth);
  column->addWidget(m_title);
  // Takes up the height left over, which keeps the detail at the bottom edge of the thumbnail even
  // under a one-line title.
  column->addStretch(1);
  column->addWidget(m_detail);
  row->addWidget(texts, 0, Qt::AlignTop);
  row->addStretch(1);
}

// A caller that gives the view to a Qt parent or layout must release the pointer, or the view is
// deleted along with it.
std::unique_ptr<EpisodeInfoView> makeEpisodeInfoView(const CloudEpisodeFileInfo& info,
                                                     QWidget* parent) {
  return std::make_unique<EpisodeInfoView>(info.bigThumbnail, info.fileName,
                                           episodeDetailText(info), parent);
}

}  // namespace vorna
