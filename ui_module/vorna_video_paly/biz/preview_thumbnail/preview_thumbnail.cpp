/*
 * Turns a playback position into a picture cut from a sprite sheet. PreviewThumbnail::setPos
 * converts seconds to milliseconds, looks up the sheet and cell in the playing video's
 * seek-preview record, and passes them to its ServerThumbnail child. The child fetches a sheet
 * only when the address changes, and a late answer is matched against the address wanted by then.
 * When no frame is found the child is hidden and the parent paints a grey box itself; the time is
 * drawn below in both cases.
 */
#include "vorna_video_paly/biz/preview_thumbnail/preview_thumbnail.h"

#include <qcoro/qcorotask.h>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "tulo/error_zone.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {

namespace {

const QColor kLoadingGrey = look::kGreyLoading;

// The optional separates "not read yet" from a switch that was read as false.
std::optional<bool>& cachedEnable() {
  static std::optional<bool> value;
  return value;
}

void drawLoading(QPainter& painter, const QRect& box) {
  painter.setPen(look::kText);
  painter.drawText(box, Qt::AlignCenter, QString::fromUtf8(ServerThumbnail::kLoadingText));
}

}  // namespace

bool PreviewThumbnailCMS::enable() {
  std::optional<bool>& value = cachedEnable();
  if (!value) {
    // The default is stored too, so a key that appears in the configuration later is not noticed
    // until reset is called.
    value = CMSServiceShared().getValue<bool>(cms_keys::kPreviewThumbnailEnable).value_or(true);
  }
  return *value;
}

void PreviewThumbnailCMS::reset() {
  cachedEnable().reset();
}

bool isPreviewThumbnailEnabled() {
  if (!PreviewThumbnailCMS::enable()) return false;
  const std::optional<V2PlayData>& playData = videoQueries().playData();
  // A missing frame count is treated as 0, which means no thumbnails.
  return playData && playData->seekPreviewData &&
         playData->seekPreviewData->totalFrameCount.value_or(0) > 0;
}

std::optional<ServerThumbnailData> _genServerThumbnailData(
    const std::optional<SeekPreviewData>& data, std::int64_t posMs) {
  if (!data || posMs <= 0 || !data->previewSpriteInfos || data->previewSpriteInfos->empty())
    return std::nullopt;
  // Without a grid there is no cell to cut out.
  const std::int64_t columns = data->spriteColumn.value_or(0);
  const std::int64_t frameWidth = data->frameWidth.value_or(0);
  const std::int64_t frameHeight = data->frameHeight.value_or(0);
  // Also keeps the division and remainder by columns below from dividing by zero.
  if (columns <= 0 || frameWidth <= 0 || frameHeight <= 0) return std::nullopt;

  // Holds the last time passed over and is kept from one sheet to the next, so the first frame of
  // a sheet also covers the gap after the last frame of the sheet before.
  std::int64_t prev = 0;
  for (const PreviewSpriteInfos& sheet : *data->previewSpriteInfos) {
    const std::vector<std::int64_t>& times =
        sheet.times ? *sheet.times : std::vector<std::int64_t>{};
    for (const std::int64_t t : times) {
      // A frame matches when prev <= posMs < t. With times 1000, 2000, 3000 and posMs 2500, the
      // first two are passed over and 3000 matches at index 2. A position at or after the last
      // time finds nothing.
      if (prev > posMs || posMs >= t) {
        prev = t;
        continue;
      }
      const auto first = std::find(times.begin(), times.end(), t);
      const std::int64_t index = first - times.begin();
      // The index counts within this sheet, row by row. Index 2 with 2 columns and 100 × 50 frames
      // gives left 2 % 2 * 100 = 0 and top 2 / 2 * 50 = 50.
      const double left = static_cast<double>(index % columns * frameWidth);
      const double top = static_cast<double>(index / columns * frameHeight);
      return ServerThumbnailData{
          sheet.url.value_or(""),
          QRectF(left, top, static_cast<double>(frameWidth), static_cast<double>(frameHeight))};
    }
  }
  return std::nullopt;
}

// Fetches a sheet through the picture cache and hands it to the view that
// asked, if it still lives and still wants that address.
struct ServerThumbnailLoad {
  // The url is taken by value because the coroutine outlives the call that spawned it. The
  // QPointer turns null if the view is destroyed during the fetch. A failed fetch or an
  // undecodable file ends quietly, leaving the loading text in place.
  static QCoro::Task<> run(std::string url, QPointer<ServerThumbnail> view) {
    const QString address = QString::fromStdString(url);
    std::map<std::string, std::string> headers = DioService::getCloudDriveHeaders(url);
    auto fetch = ImageCache::instance().getSingleFile(address, std::move(headers));
    const std::optional<QString> file = co_await std::move(fetch);
    if (!file) co_return;
    QImage image(*file);
    if (image.isNull()) co_return;
    if (view) view->imageArrived(url, std::move(image));
  }
};

ServerThumbnail::ServerThumbnail(QWidget* parent) : QWidget(parent) {
  setObjectName("ServerThumbnail");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

ServerThumbnail::~ServerThumbnail() = default;

void ServerThumbnail::setData(const ServerThumbnailData& data) {
  // Stored before resolve, which reads the address from it. For another frame of the same sheet
  // only the rectangle changes and a repaint is enough.
  m_data = data;
  if (m_resolvedUrl != data.url) resolve();
  update();
}

void ServerThumbnail::resolve() {
  // A new sheet: the old one is let go and the new one asked for.
  m_resolvedUrl = m_data.url;
  // Dropped at once, or the new rectangle would be cut out of the old sheet until the new one
  // arrives.
  m_image = QImage();
  tulo::spawn(ServerThumbnailLoad::run(m_data.url, QPointer<ServerThumbnail>(this)));
}

void ServerThumbnail::imageArrived(const std::string& url, QImage image) {
  // If sheet A is asked for and then B, an answer for A that comes late is ignored here.
  if (url != m_resolvedUrl) return;
  m_image = std::move(image);
  update();
}

void ServerThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_image.isNull()) {
    drawLoading(painter, rect());
    return;
  }
  // The frame at its native size from the top-left corner, clipped by the
  // rounded box with smooth edges.
  QImage cell(size(), QImage::Format_ARGB32_Premultiplied);
  cell.fill(Qt::transparent);
  {
    QPainter cellPainter(&cell);
    // Source and target rectangles have the same size, so nothing is scaled. A frame larger than
    // the widget is cropped, and a smaller one leaves transparent edges.
    cellPainter.drawImage(QRectF(QPointF(0, 0), m_data.rect.size()), m_image, m_data.rect);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(cell));
  painter.drawRoundedRect(QRectF(rect()), PreviewThumbnail::kFrameRadius,
                          PreviewThumbnail::kFrameRadius);
}

PreviewThumbnail::PreviewThumbnail(QSize frameSize, QWidget* parent)
    : QWidget(parent), m_frameSize(frameSize) {
  setObjectName("PreviewThumbnail");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_frame = new ServerThumbnail(this);
  m_frame->hide();
  // Position 0 has no frame, so the widget starts with the grey box. The child must exist by now,
  // because setPos uses it.
  setPos(0);
}

QRect PreviewThumbnail::frameRect() const {
  return {(width() - m_frameSize.width()) / 2, 0, m_frameSize.width(), m_frameSize.height()};
}

QString PreviewThumbnail::timeText() const {
  return QString::fromStdString(CommonUtil::formatDuration(m_pos));
}

void PreviewThumbnail::setPos(int pos) {
  m_pos = pos;
  const std::optional<V2PlayData>& playData = videoQueries().playData();
  const auto found = _genServerThumbnailData(playData ? playData->seekPreviewData : std::nullopt,
                                             static_cast<std::int64_t>(pos) * 1000);
  // When nothing is found the child keeps its last data and sheet, so returning to that sheet
  // needs no new fetch.
  if (found) m_frame->setData(*found);
  m_frame->setVisible(found.has_value());
  update();
}

void PreviewThumbnail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_frame->setGeometry(frameRect());
}

void PreviewThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect frame = frameRect();
  // Unlike isVisible, isVisibleTo does not depend on whether this widget or its ancestors are on
  // screen.
  if (!m_frame->isVisibleTo(this)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLoadingGrey);
    painter.drawRoundedRect(QRectF(frame), kFrameRadius, kFrameRadius);
    drawLoading(painter, frame);
  }
  painter.setPen(look::kText);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a frame 115 high in
  // a widget 140 high, the text gets the 25 rows from y 115; a widget shorter than the frame gets
  // a height of 0.
  const QRect below(0, frame.bottom() + 1, width(), std::max(0, height() - frame.height()));
  painter.drawText(below, Qt::AlignCenter, timeText());
}

}  // namespace vorna
