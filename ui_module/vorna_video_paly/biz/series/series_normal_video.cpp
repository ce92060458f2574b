/*
 * Builds and paints one video row of the series list. The row paints its hover background, the
 * cover tile, the name and the history line itself, while child widgets on top show the thumbnail,
 * the shade with badge and duration, and the playing animation. Painting and child placement take
 * their positions from the same rectangle methods, so the two stay aligned. The cover has a fixed
 * place; the name and history boxes follow the row's width, and their widgets are moved on resize.
 */
#include "vorna_video_paly/biz/series/series_normal_video.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

#include "tulo/platform.h"
#include "vorna_video_paly/biz/episode/episode_views.h"
#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/component/delayed_tooltip.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/lottie_view.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {

QFont series_style::font(double pixelSize, int weight, const char* family) {
  const bool weighted = tulo::currentPlatform() != tulo::Platform::Windows;
  // Sizes are rounded to whole pixels, halves away from zero: 12.5 becomes 13.
  return look::font(int(std::lround(pixelSize)), weighted ? weight : QFont::Normal, family);
}

namespace {

constexpr int kNameLines = 2;
const QColor kHoverFill = look::kCardSeries;

// What lies over the thumbnail: the shade along the bottom, the resolution
// badge and the duration.
class CoverOverlay : public QWidget {
 public:
  CoverOverlay(std::optional<std::string> badge, std::string duration, QWidget* parent)
      : QWidget(parent), m_badge(std::move(badge)), m_duration(std::move(duration)) {
    // Lets clicks and hovering pass through to the row beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same 6 px radius as the thumbnail's mask and the cover tile, so the shade does not spill
    // past the rounded corners.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    // The gradient covers just the bottom 20 px: on the 82 px cover it runs from y 62 to y 82.
    QLinearGradient shade(0, height() - 20, 0, height());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, look::kShadeCover);
    painter.fillRect(QRectF(0, height() - 20, width(), 20), shade);
    const QFont badgeFont = series_style::font(12, 400);
    if (m_badge && !m_badge->empty()) {
      const QString label = QString::fromStdString(*m_badge);
      // The 8 px added are 4 px on either side of the centred label, so a 30 px label gets a 38 px
      // box.
      const QRectF box(6, 6, QFontMetricsF(badgeFont).horizontalAdvance(label) + 8, 16);
      QPainterPath badge;
      badge.addRoundedRect(box, 4, 4);
      painter.fillPath(badge, series_style::kPlayingBlue);
      painter.setFont(badgeFont);
      painter.setPen(look::kText);
      painter.drawText(box, Qt::AlignCenter, label);
    }
    const QFont durationFont = series_style::font(12, 600);
    const QString duration = QString::fromStdString(m_duration);
    const QFontMetricsF metrics(durationFont);
    // A text point is the left end of the baseline. Taking off the text width puts its right end 8
    // px from the edge, and taking off the descent leaves 7 px under the lowest strokes.
    const QPointF at(width() - 8 - metrics.horizontalAdvance(duration),
                     height() - 7 - metrics.descent());
    painter.setFont(durationFont);
    painter.setPen(look::kShadeText);
    // The shadow, 1 px lower, has to be drawn before the text so that the text lies over it.
    painter.drawText(at + QPointF(0, 1), duration);
    painter.setPen(look::kText);
    painter.drawText(at, duration);
  }

 private:
  std::optional<std::string> m_badge;
  std::string m_duration;
};

}  // namespace

// `video` must not be null. It is moved into m_video, and the badge is then read from there; this
// relies on m_video being declared before m_badge, as members are initialised in declaration
// order.
SeriesNormalVideo::SeriesNormalVideo(
    std::shared_ptr<CloudVideoTabSeriesVideo> video, bool isCurrent, bool isPlaying,
    std::function<void()> onTap,
    std::function<void(const std::shared_ptr<CloudVideoTabSeriesVideo>&)> onHover, QWidget* parent)
    : TapButton(std::move(onTap), parent),
      m_video(std::move(video)),
      m_isCurrent(isCurrent),
      m_onHover(std::move(onHover)),
      m_badge(convertResolutions(m_video->videoMaxResolution())) {
  setObjectName("SeriesNormalVideo");
  setShownText(QString::fromStdString(m_video->fileName()));
  setMinimumHeight(kHeight);
  const QRect cover = coverRect();
  const int thumbWidth = int(series_layout::thumbnailWidth(*m_video));
  m_thumbnail =
      new EpisodeThumbnail(m_video->preview_url(), QSize(thumbWidth, kCoverHeight), 0, this);
  m_thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Centres the thumbnail in the cover: one 55 px wide starts (123 - 55) / 2 = 34 px in. One wider
  // than the cover would start left of it and be trimmed by the mask below.
  m_thumbnail->move(cover.x() + (kCoverWidth - thumbWidth) / 2, cover.y());
  m_thumbnail->lower();
  QPainterPath corners;
  // A mask is in the thumbnail's own coordinates, so the cover is shifted by the thumbnail's
  // position, which must be set before this. In the 34 px case the rounded box starts at x -34,
  // and the corners are cut only where the picture reaches them.
  corners.addRoundedRect(QRectF(cover.topLeft() - m_thumbnail->pos(), cover.size()), 6, 6);
  m_thumbnail->setMask(QRegion(corners.toFillPolygon().toPolygon()));
  auto* overlay = new CoverOverlay(m_badge, durationText(), this);
  overlay->setGeometry(cover);
  // Other rows have no animation and leave m_animation null; `isPlaying` matters for the current
  // video alone.
  if (m_isCurrent) {
    m_animation = new LottieView(series_style::kPlayingAnimation, kAnimationSize,
                                 series_style::kPlayingBlue, this);
    m_animation->setRunning(isPlaying);
  }
  // The tooltip follows the name's box (its own view, so that the pointer
  // resting on the cover shows nothing).
  m_nameArea = new QWidget(this);
  // The history line is painted, so its text is given to assistive tools by
  // the name of the box it lies in.
  m_historyArea = new QWidget(this);
  m_historyArea->setObjectName("SeriesHistory");
  m_historyArea->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_historyArea->setAccessibleName(QString::fromStdString(historyText()));
  // Carries the whole file name, as the painted one may be cut after two lines.
  m_tooltip = new DelayedTooltip(m_nameArea, QString::fromStdString(m_video->fileName()),
                                 std::chrono::milliseconds(1000), 30);
}

SeriesNormalVideo::~SeriesNormalVideo() = default;

// Starts at x 6 + 16 = 22 and spans y 8 to 90, which leaves equal space above and below in the 98
// px row.
QRect SeriesNormalVideo::coverRect() const {
  return {kMargin + kInsetX, kInsetY, kCoverWidth, kCoverHeight};
}

// Margins, insets, cover and gap take 44 + 123 + 12 = 179 px, so a 400 px row leaves 221. Narrower
// rows give 0, not a negative width.
int SeriesNormalVideo::nameWidth() const {
  return std::max(0, width() - 2 * (kMargin + kInsetX) - kCoverWidth - kCoverGap);
}

QRect SeriesNormalVideo::nameRect() const {
  const int left = kMargin + kInsetX + kCoverWidth + kCoverGap;
  return {left, kInsetY, nameWidth(), 40};
}

// QRect::bottom() is the last row inside the box, 8 + 40 - 1 = 47, so the line starts at y 65.
QRect SeriesNormalVideo::historyRect() const {
  const QRect name = nameRect();
  return {name.x(), name.bottom() + kNameGap, name.width(), 18};
}

// Depends on the current width, so it is worked out anew on each call instead of being stored.
std::string SeriesNormalVideo::nameText() const {
  return series_layout::displayName(*m_video, m_isCurrent, nameWidth());
}

QColor SeriesNormalVideo::nameColour() const {
  return m_isCurrent ? series_style::kPlayingBlue : look::kText;
}

std::string SeriesNormalVideo::historyText() const {
  return series_layout::historyText(*m_video);
}

std::string SeriesNormalVideo::durationText() const {
  return CommonUtil::formatDuration(m_video->duration());
}

// The name and history boxes get their geometry here, not in the constructor. The tooltip's area
// and the animation thus follow the painted name.
void SeriesNormalVideo::resizeEvent(QResizeEvent* event) {
  TapButton::resizeEvent(event);
  const QRect name = nameRect();
  m_nameArea->setGeometry(name);
  m_historyArea->setGeometry(historyRect());
  if (m_animation) m_animation->move(name.x(), name.y() + 2);
}

void SeriesNormalVideo::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  if (m_onHover) m_onHover(m_video);
}

void SeriesNormalVideo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF row(kMargin, 0, width() - 2 * kMargin, kHeight);
  if (hovered()) {
    QPainterPath clip;
    clip.addRoundedRect(row, 4, 4);
    // Dark across the row, fading out over its first tenth towards the left.
    QLinearGradient fill(row.topLeft(), row.topRight());
    fill.setColorAt(0, Qt::transparent);
    fill.setColorAt(0.1, kHoverFill);
    fill.setColorAt(1, kHoverFill);
    painter.fillPath(clip, fill);
  }
  paintCover(painter);
  paintName(painter);
  const QString history = QString::fromStdString(historyText());
  painter.setFont(series_style::font(12, 400));
  painter.setPen(look::kTextSecondary);
  painter.drawText(historyRect(), Qt::AlignLeft | Qt::AlignVCenter, history);
  // The line is recomputed from the shared video at each paint and may differ from the one set at
  // construction. Comparing first avoids setting an unchanged name on every repaint.
  if (m_historyArea->accessibleName() != history) m_historyArea->setAccessibleName(history);
}

// Children are drawn over their parent, so this tile shows where the thumbnail does not fill the
// cover.
void SeriesNormalVideo::paintCover(QPainter& painter) const {
  QPainterPath clip;
  clip.addRoundedRect(QRectF(coverRect()), 6, 6);
  painter.fillPath(clip, look::kVeilTile);
}

// Lays out up to two lines by hand, because the first may be indented for the animation and the
// last may need an ellipsis.
void SeriesNormalVideo::paintName(QPainter& painter) const {
  const QRect box = nameRect();
  const QFont font = series_style::font(14, 500);
  const QFontMetricsF metrics(font);
  const QString text = QString::fromStdString(nameText());
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  // Leaves 16 + 6 = 22 px for the animation, on the first line only.
  const double lead = m_isCurrent ? kAnimationSize + kAnimationGap : 0;
  double y = 0;
  int lastStart = 0;
  int lines = 0;
  for (; lines < kNameLines; ++lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    const double indent = lines == 0 ? lead : 0;
    // Keeps the width positive when the row is too narrow for a name.
    line.setLineWidth(std::max(1.0, box.width() - indent));
    line.setPosition(QPointF(indent, y));
    lastStart = line.textStart();
    y += metrics.height();
  }
  // One more line than allowed means text is left over. It has to be asked for before endLayout,
  // and it counts as a laid out line, so the drawing loop is also limited by kNameLines.
  const bool cut = layout.createLine().isValid();
  layout.endLayout();
  painter.setPen(nameColour());
  painter.setFont(font);
  for (int i = 0; i < layout.lineCount() && i < kNameLines; ++i) {
    QTextLine line = layout.lineAt(i);
    if (!line.isValid()) continue;
    const QPointF at = box.topLeft() + line.position();
    if (cut && i == lines - 1) {
      // Takes everything from the start of the last line, not just what fitted, so that elidedText
      // sees an overlong string and adds the ellipsis. If that line starts at character 20 of 50,
      // it gets the last 30.
      QString rest = text.mid(lastStart);
      rest.remove(QChar('\n'));
      // Drawing at a point needs the baseline, hence the ascent; line.draw below takes the
      // layout's origin and adds the line's own position.
      painter.drawText(QPointF(at.x(), at.y() + metrics.ascent()),
                       metrics.elidedText(rest, Qt::ElideRight, line.width()));
    } else {
      line.draw(&painter, box.topLeft());
    }
  }
}

}  // namespace vorna
