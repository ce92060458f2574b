/*
 * Runs a progress bar that is cut into chapter blocks and shows a card with the summary of the
 * chapter under the pointer. Positions are percentages from 0 to 100 throughout, turned into
 * pixels only when drawing or placing the card. Mouse events and setConfig() change thumbPos,
 * hoverPos and the drag and hover flags, then call redraw(), which brings the round cursor, the
 * card and the painting in line with them. A new position is reported through m_onChangeEnd, once
 * for a click and at the end of a drag.
 */
#include "vorna_video_paly/widgets/video_paly/ai_summary_slider.h"

#include <fmt/format.h>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/widgets/video_paly/video_sliders.h"

namespace vorna {

// A stretch without a chapter has an empty id, so a gap over the first tenth reads " [0.0:10.0]".
std::string AISummaryBlock::toString() const {
  return fmt::format("{} [{:.1f}:{:.1f}]", section ? section->id : std::string(), start, end);
}

namespace ai_summary_geometry {

namespace {
// The division is done in doubles, so 90000 of 600000 ms gives 15. The caller must rule out a zero
// duration; times beyond the video are held at 100.
double percentOf(std::int64_t ms, std::int64_t durMs) {
  return std::clamp(static_cast<double>(ms) / static_cast<double>(durMs) * 100.0, 0.0, 100.0);
}
}  // namespace

std::vector<AISummaryBlock> summaryBlocks(const std::vector<ai::AISectionSummary>& chapters,
                                          std::int64_t durMs) {
  std::vector<AISummaryBlock> blocks;
  // Without a duration there is no timeline to cut.
  if (durMs <= 0) return blocks;
  // prevEnd is where the timeline is covered so far, which expects the chapters in order of start.
  // In 100 s, chapters at 10–40 s and 60–100 s give the blocks 0–10, 10–40, 40–60 and 60–100, the
  // first and third without a section. With no chapters, one block without a section spans the
  // whole bar.
  std::int64_t prevEnd = 0;
  for (const ai::AISectionSummary& chapter : chapters) {
    if (prevEnd < chapter.start)
      blocks.push_back({percentOf(prevEnd, durMs), percentOf(chapter.start, durMs), std::nullopt});
    blocks.push_back({percentOf(chapter.start, durMs), percentOf(chapter.end, durMs), chapter});
    prevEnd = chapter.end;
  }
  if (prevEnd < durMs) blocks.push_back({percentOf(prevEnd, durMs), 100.0, std::nullopt});
  return blocks;
}

// Turns a block into the rectangles to draw: none when its share is too small, one when the thumb
// is outside it, and two when the thumb is inside. The gap to the next block is taken from the
// right end, and the width is held at zero when the block is narrower than the gap.
std::vector<BlockPiece> blockPieces(const AISummaryBlock& block, double width, double thumbPos,
                                    bool hovered) {
  if (block.end - block.start < kMinDrawnShare) return {};
  const double x1 = width * block.start / 100.0;
  const double x2 = width * block.end / 100.0;
  const double drawn = std::max(x2 - x1 - kBlockGap, 0.0);
  // Both cases end at y = 10 (3 + 7 and 6 + 4), so a hovered block grows upwards while its lower
  // edge stays put.
  const double top = hovered ? 3 : 6;
  const double height = hovered ? 7 : 4;
  const double px = width * thumbPos / 100.0;
  if (px < x1 || px > x2) return {{QRectF(x1, top, drawn, height), true, true}};
  // The split is held within the drawn width, so the two pieces meet at one edge and together are
  // as wide as the whole block. Only their outer ends are rounded.
  const double left = std::min(std::max(px - x1 - kBlockGap, 0.0), drawn);
  return {{QRectF(x1, top, left, height), true, false},
          {QRectF(x1 + left, top, drawn - left, height), false, true}};
}

std::vector<MaskStop> maskStops(double thumbPos, double bufferRatio) {
  const double played = thumbPos / 100.0;
  // The buffer is never taken as behind the thumb: with thumb 40 and buffer 0.2 it counts as 0.4.
  // The inner min keeps the lower bound at or below 1, as std::clamp requires.
  const double buffered = std::clamp(bufferRatio, std::min(played, 1.0), 1.0);
  const auto at = [](double position, double opacity) {
    return MaskStop{std::clamp(position, 0.0, 1.0), opacity};
  };
  return {at(0, 1.0),        at(played, 1.0),           at(played + 0.001, 0.3),
          at(buffered, 0.3), at(buffered + 0.001, 0.2), at(1, 0.2)};
}

// Both ends are inclusive, so a position on a shared edge belongs to the earlier block. The result
// points into `blocks` and is valid only until that vector changes.
const AISummaryBlock* blockAt(const std::vector<AISummaryBlock>& blocks, double pos) {
  const auto found = std::find_if(blocks.begin(), blocks.end(), [pos](const AISummaryBlock& b) {
    return b.start <= pos && pos <= b.end;
  });
  return found == blocks.end() ? nullptr : &*found;
}

// Centres the card on the pointer, then limits its left edge in slider coordinates; `gx` is the
// slider's own x in the window. With width 1000 and gx 20 the limits are -5 and 650.
double cardLeft(double hoverPos, double width, double gx) {
  const double hx = hoverPos / 100.0 * width;
  const double lo = 15 - gx;
  const double hi = width - 350;
  // On a narrow slider the limits can swap: width 300 and gx 0 give 15 and -50. Ordering them
  // first keeps std::clamp within its precondition.
  return std::clamp(hx - kCardWidth / 2, std::min(lo, hi), std::max(lo, hi));
}

}  // namespace ai_summary_geometry

namespace {

constexpr int kCardPaddingX = 16;
constexpr int kCardPaddingY = 18;
constexpr int kCardRadius = 10;
constexpr int kSummaryGap = 14;
constexpr int kSummaryMaxLines = 5;
constexpr double kSummaryLineHeight = 12 * 1.6667;
constexpr int kTimeBoxWide = 46;
constexpr int kTimeBox = 32;
// The dash between the time and the headline: 2 px after the time, 4 × 2,
// 5 px before the headline.
constexpr int kDashGap = 2;
constexpr int kDashWidth = 4;
constexpr int kDashHeight = 2;
constexpr int kHeadlineGap = 5;

constexpr double kTimeOpacity = 0.3;
constexpr double kHeadlineOpacity = 0.8;

// A rectangle with rounded corners only at the ends asked for.
QPainterPath piecePath(const ai_summary_geometry::BlockPiece& piece, double radius) {
  const QRectF r = piece.rect;
  const double left = piece.roundLeft ? radius : 0;
  const double right = piece.roundRight ? radius : 0;
  QPainterPath path;
  path.moveTo(r.left() + left, r.top());
  path.lineTo(r.right() - right, r.top());
  path.quadTo(r.right(), r.top(), r.right(), r.top() + right);
  path.lineTo(r.right(), r.bottom() - right);
  path.quadTo(r.right(), r.bottom(), r.right() - right, r.bottom());
  path.lineTo(r.left() + left, r.bottom());
  path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - left);
  path.lineTo(r.left(), r.top() + left);
  path.quadTo(r.left(), r.top(), r.left() + left, r.top());
  path.closeSubpath();
  return path;
}

// `text` laid out in lines `width` wide, at most `maxLines`, the last one cut
// with an ellipsis when text is left over.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (lines.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before textLength() is read, since it decides how much text the line
    // takes.
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The last allowed line takes all the remaining text, not just its own part, so the ellipsis
      // appears only if that text does not fit.
      const QString rest = text.mid(line.textStart());
      lines.push_back(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.push_back(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return lines;
}

// The playing video's duration in milliseconds.
std::int64_t durationMs() {
  // The cast comes before the multiplication, so the result is a whole multiple of 1000 ms and is
  // computed in 64 bits.
  return static_cast<std::int64_t>(videoQueries().durationInSeconds()) * 1000;
}

}  // namespace

namespace internal {

// The inside of the hover card: the time, a dash and the headline on one
// row, and the summary under them.
class AiSummaryCardContent : public QWidget {
 public:
  explicit AiSummaryCardContent(QWidget* parent = nullptr) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Must run before contentHeight() is used, because the height depends on the number of wrapped
  // summary lines. The wrapping is done here rather than on each paint.
  void setChapter(int seconds, const ai::AISectionSummary& chapter) {
    m_time = QString::fromStdString(CommonUtil::formatDuration(seconds));
    // The box is as wide as the time needs where the fallback font for
    // "PingFang SC" is wider than the box.
    m_timeWidth = std::max(seconds >= 3600 ? kTimeBoxWide : kTimeBox,
                           QFontMetrics(timeFont()).horizontalAdvance(m_time));
    m_headline = QString::fromStdString(chapter.headline);
    m_summary = wrappedLines(QString::fromStdString(chapter.summary), summaryFont(),
                             static_cast<int>(ai_summary_geometry::kCardWidth) - 2 * kCardPaddingX,
                             kSummaryMaxLines);
    update();
  }
  const QString& time() const { return m_time; }
  const QString& headline() const { return m_headline; }
  const QStringList& summary() const { return m_summary; }

  int rowHeight() const {
    return std::max(QFontMetrics(timeFont()).height(), QFontMetrics(headlineFont()).height());
  }
  int contentHeight() const {
    // The height is rounded up so the last line is not cut: three lines take 60.0012 px and count
    // as 61.
    return rowHeight() + kSummaryGap +
           static_cast<int>(std::ceil(m_summary.size() * kSummaryLineHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int row = rowHeight();
    painter.setFont(timeFont());
    painter.setPen(look::at(look::kText, kTimeOpacity));
    painter.drawText(QRect(0, 0, m_timeWidth, row), Qt::AlignLeft | Qt::AlignVCenter, m_time);
    const int dashX = m_timeWidth + kDashGap;
    painter.fillRect(QRectF(dashX, row / 2.0, kDashWidth, kDashHeight),
                     look::at(look::kText, kTimeOpacity));
    const int headlineX = dashX + kDashWidth + kHeadlineGap;
    painter.setFont(headlineFont());
    painter.setPen(look::at(look::kText, kHeadlineOpacity));
    // A wide time text could leave no room for the headline, so its width is held at zero or more.
    const int headlineWidth = std::max(0, width() - headlineX);
    painter.drawText(
        QRect(headlineX, 0, headlineWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(headlineFont()).elidedText(m_headline, Qt::ElideRight, headlineWidth));
    painter.setFont(summaryFont());
    painter.setPen(look::kText);
    double y = row + kSummaryGap;
    for (const QString& line : m_summary) {
      painter.drawText(QRectF(0, y, width(), kSummaryLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       line);
      y += kSummaryLineHeight;
    }
  }

 private:
  static QFont timeFont() { return look::font(11, QFont::Bold, look::kCardFamily); }
  static QFont headlineFont() { return look::font(11, QFont::Medium); }
  static QFont summaryFont() { return look::font(12); }

  QString m_time;
  int m_timeWidth = kTimeBox;
  QString m_headline;
  QStringList m_summary;
};

// The hover card: the content on a blurred frosted panel. It is made each
// time it comes into view, which reports its exposure once; moving to
// another chapter only changes its content.
class AiSummaryCard : public ExposureWidget {
 public:
  AiSummaryCard(AiSummaryCardContent* content, QWidget* parent)
      : ExposureWidget(
            [] {
              videoStat().report(ai::AISummaryStat::expoPreviewAiSectionContent,
                                 videoQueries().statBizArgs());
            },
            new FrostedGlass(makePadded(content), kCardRadius, false, true), parent),
        m_content(content) {
    setObjectName("AiSummaryCard");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  AiSummaryCardContent* content() const { return m_content; }
  int cardHeight() const { return m_content->contentHeight() + 2 * kCardPaddingY; }

 private:
  // The content inside the card's inner margins.
  static QWidget* makePadded(AiSummaryCardContent* content) {
    // Static because it runs while the base class is still being constructed, before m_content is
    // set.
    auto* padded = new PaddedBox(content);
    return padded;
  }
  class PaddedBox : public QWidget {
   public:
    explicit PaddedBox(QWidget* content) : m_content(content) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
      // The content becomes a child of the box, so it is destroyed together with the card.
      content->setParent(this);
    }

   protected:
    void resizeEvent(QResizeEvent* event) override {
      QWidget::resizeEvent(event);
      m_content->setGeometry(
          rect().adjusted(kCardPaddingX, kCardPaddingY, -kCardPaddingX, -kCardPaddingY));
    }

   private:
    QWidget* m_content;
  };

  AiSummaryCardContent* m_content;
};

}  // namespace internal

AiSummarySlider::AiSummarySlider(std::function<void(double)> onChangeEnd,
                                 std::function<void(bool)> onDragging, QWidget* parent)
    : QWidget(parent),
      m_onChangeEnd(std::move(onChangeEnd)),
      m_onDragging(std::move(onDragging)),
      m_cursor(kCursorFadeIn, [this] { update(); }) {
  setObjectName("AiSummarySlider");
  // Without tracking, Qt sends move events only while a button is down, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  m_cursor.setReverseDuration(kCursorFadeOut);
}

AiSummarySlider::~AiSummarySlider() {
  // The card is a child of the overlay or the window, not of the slider, so Qt would not delete it
  // together with the slider.
  if (m_card) delete m_card.data();
}

void AiSummarySlider::setConfig(double value, double bufferRatio,
                                std::vector<ai::AISectionSummary> chapters) {
  m_value = value;
  m_bufferRatio = bufferRatio;
  // Chapters often arrive before the player knows the duration: the blocks
  // follow whichever comes last.
  if (chapters != m_chapters || durationMs() != m_blocksDurationMs) {
    m_chapters = std::move(chapters);
    rebuildBlocks();
  }
  // During a drag the thumb belongs to the pointer; playback progress must not pull it back.
  if (!isDragging) thumbPos = value;
  redraw();
}

QRectF AiSummarySlider::barBox() const {
  return {0, (height() - ai_summary_geometry::kBarHeight) / 2.0, static_cast<double>(width()),
          ai_summary_geometry::kBarHeight};
}

QWidget* AiSummarySlider::card() const {
  return m_card.data();
}

double AiSummarySlider::percentAt(double x) const {
  return slider_geometry::valueAtX(x, layoutWidth);
}

// Replaces the whole vector, so pointers from blockAt() must not be kept across this call. The
// duration is remembered so that setConfig() can tell when it has changed.
void AiSummarySlider::rebuildBlocks() {
  m_blocksDurationMs = durationMs();
  blocks = ai_summary_geometry::summaryBlocks(m_chapters, m_blocksDurationMs);
}

void AiSummarySlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Set before updateCard(), which places the card by this width.
  layoutWidth = width();
  rebuildBlocks();
  updateCard();
}

void AiSummarySlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF box = barBox();
  // From here on the coordinates are relative to the bar, as blockPieces() gives them.
  painter.translate(box.topLeft());
  QPainterPath shapes;
  for (const AISummaryBlock& block : blocks) {
    // Both ends count, so at a shared edge the two neighbouring blocks are drawn raised, although
    // blockAt() picks only the first for the card.
    const bool hovered = hoverPos && block.start <= *hoverPos && *hoverPos <= block.end;
    for (const ai_summary_geometry::BlockPiece& piece :
         ai_summary_geometry::blockPieces(block, layoutWidth, thumbPos, hovered))
      shapes.addPath(piecePath(piece, 1));
  }
  // The mask's bands, each with its own opacity of white, edge to edge.
  const std::vector<ai_summary_geometry::MaskStop> stops =
      ai_summary_geometry::maskStops(thumbPos, m_bufferRatio);
  // Each band starts where the previous one ends, so no sliver stays
  // unpainted between them.
  for (std::size_t i = 0; i + 1 < stops.size(); i += 2) {
    const double start = i == 0 ? stops[i].position : stops[i - 1].position;
    const QRectF band(start * layoutWidth, 0, (stops[i + 1].position - start) * layoutWidth,
                      ai_summary_geometry::kBarHeight);
    // A band is empty when, for example, nothing is buffered beyond the thumb.
    if (band.width() <= 0) continue;
    painter.save();
    // The same shapes are drawn for each band and only the clip differs, so a block that crosses a
    // band edge changes opacity exactly there.
    painter.setClipRect(band);
    painter.setBrush(look::at(look::kText, stops[i].opacity));
    painter.drawPath(shapes);
    painter.restore();
  }
  if (const double opacity = m_cursor.value(); opacity > 0) {
    const double px = layoutWidth * thumbPos / 100.0;
    painter.setOpacity(opacity);
    painter.setBrush(look::kText);
    painter.drawEllipse(QRectF(px - ai_summary_geometry::kCursorDiameter / 2, 0,
                               ai_summary_geometry::kCursorDiameter,
                               ai_summary_geometry::kCursorDiameter));
  }
}

// With the button down, a move either starts or continues a drag and does not count as hovering.
// Small moves within kDragSlop are ignored, so a slightly shaky click stays a click.
void AiSummarySlider::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (m_pressed) {
    if (!isDragging && std::abs(x - m_pressX) > kDragSlop) startDrag();
    if (isDragging) {
      thumbPos = percentAt(x);
      // Clearing the hover position takes the card away while dragging.
      hoverPos.reset();
      redraw();
    }
    return;
  }
  isHover = true;
  hoverPos = percentAt(x);
  redraw();
}

// Only notes the press. It becomes a click when the timer fires or on an earlier release, or a
// drag when the pointer moves far enough; a drag can still start after the timer has fired.
void AiSummarySlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_pressed = true;
  m_pressX = event->position().x();
  // A press that does not become a drag within the timeout is a click.
  m_pressTimer = tulo::Timer::singleShot(kPressTimeout, [this] { tapDown(m_pressX); });
}

void AiSummarySlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_pressed) return;
  m_pressed = false;
  if (isDragging) {
    // isDragging is still true during this call, so a setConfig() made from the callback does not
    // overwrite thumbPos.
    m_onChangeEnd(thumbPos);
    isDragging = false;
    m_onDragging(false);
    // leaveEvent() does nothing while the button is down, so a drag that ends outside has to clear
    // the hover state here.
    if (!rect().contains(event->position().toPoint())) {
      isHover = false;
      hoverPos.reset();
    }
    redraw();
  } else if (m_pressTimer.isActive()) {
    // A quick click is reported at once, and cancelling keeps the timer from reporting it again.
    // If the timer has already fired, neither branch runs on release.
    m_pressTimer.cancel();
    tapDown(m_pressX);
  }
}

void AiSummarySlider::tapDown(double x) {
  thumbPos = percentAt(x);
  hoverPos.reset();
  m_onChangeEnd(thumbPos);
  redraw();
}

void AiSummarySlider::startDrag() {
  // Otherwise the pending click would jump the thumb back to the press position during the drag.
  m_pressTimer.cancel();
  isDragging = true;
  m_onDragging(true);
}

void AiSummarySlider::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The cursor stays visible while the button is held, even when the pointer leaves the bar.
  if (m_pressed) return;
  isHover = false;
  hoverPos.reset();
  redraw();
}

void AiSummarySlider::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hide may come from the window hiding its children one by one, the card
  // among them: deleting the card here would leave that walk holding a
  // deleted child, so it goes once the walk is over.
  if (QWidget* card = m_card.data()) {
    // Forgotten first, so a later updateCard() makes a new card instead of using the one about to
    // be deleted.
    m_card = nullptr;
    card->hide();
    card->deleteLater();
  }
}

// Called on each redraw(), so it starts a fade only when the cursor is not already heading for or
// resting at the wanted end. A pointer that keeps moving therefore does not restart the fade.
void AiSummarySlider::followCursor() {
  const bool shown = isDragging || isHover;
  const auto heading = m_cursor.status();
  if (shown && heading != EngineAnimation::Status::forward &&
      heading != EngineAnimation::Status::completed)
    m_cursor.forward();
  if (!shown && heading != EngineAnimation::Status::reverse &&
      heading != EngineAnimation::Status::dismissed)
    m_cursor.reverse();
}

void AiSummarySlider::updateCard() {
  const AISummaryBlock* over = hoverPos ? ai_summary_geometry::blockAt(blocks, *hoverPos) : nullptr;
  // There is no card outside the blocks, over a stretch without a chapter, or while the slider is
  // hidden.
  if (!over || !over->section || !isVisible()) {
    if (m_card) delete m_card.data();
    return;
  }
  QWidget* top = window();
  QWidget* overlay = rootOverlayOf(this);
  QWidget* host = overlay ? overlay : top;
  // A slider that is its own window has nowhere outside itself to put the card.
  if (!host || host == this) return;
  const bool appearing = !m_card;
  if (appearing) m_card = new internal::AiSummaryCard(new internal::AiSummaryCardContent, host);
  // The card shows the time under the pointer, not the chapter's start: 25 percent of 600 s is
  // 150.
  const int seconds = static_cast<int>(*hoverPos / 100.0 * videoQueries().durationInSeconds());
  m_card->content()->setChapter(seconds, *over->section);

  const double gx = mapTo(top, QPoint(0, 0)).x();
  const double left = ai_summary_geometry::cardLeft(*hoverPos, layoutWidth, gx);
  // Read after setChapter(), because the number of summary lines sets the height.
  const int cardHeight = m_card->cardHeight();
  const QPointF bottomLeft(left, barBox().bottom() - ai_summary_geometry::kCardAboveBottom);
  const QPoint inTop = mapTo(top, bottomLeft.toPoint());
  // The position goes through the window's coordinates, since the host need not be an ancestor of
  // the slider.
  const QPoint inHost = host->mapFrom(top, inTop);
  // The lower edge is fixed and the card grows upwards with its text. The geometry is set before
  // the first show(), so the card does not flash in another place.
  m_card->setGeometry(inHost.x(), inHost.y() - cardHeight,
                      static_cast<int>(ai_summary_geometry::kCardWidth), cardHeight);
  if (appearing) m_card->show();
  m_card->raise();
}

// The common end of each state change. The cursor animation's own ticks call update() directly, so
// a fade neither re-enters this nor rebuilds the card's content.
void AiSummarySlider::redraw() {
  followCursor();
  updateCard();
  update();
}

}  // namespace vorna
