/*
 * Shows one chapter as a card with start time, headline and, while open, its summary, and turns
 * clicks into a seek or a fold. Text is wrapped afresh from the section and a width whenever it is
 * needed, so height, painting and hit testing follow the same lines and nothing cached can go
 * stale. Folding starts in toggle, which changes the tile and then tells the owner; setInput is
 * the way back in and calls no callback.
 */
#include "vorna_video_paly/biz/ai/ai_section_tile.h"

#include <qcoro/qcorotask.h>

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_layout.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

constexpr char kSeekToast[] = "已定位至 ";
constexpr char kPlayIconName[] = "ai_summary_section_item_play.svg";

// Runs a toast and logs a failure (no display context) instead of raising it.
QCoro::Task<> showToast(QString text) {
  // Both creating and awaiting the toast lie inside the try, because the task is spawned and no
  // caller awaits it. The text is taken by value, so it lives in the coroutine's frame after seek
  // has returned.
  try {
    QCoro::Task<> toast = Toast::toast(text);
    co_await std::move(toast);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("toast: ") + e.what(), ai_section::kTag, false);
  }
}

// The lines of `text` at `width`: at most `maxLines` (0 for all), the last
// one cut with an ellipsis when text remains.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  // Returns no lines for empty text or a row too narrow for any; the layout still reserves one
  // line's height.
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaks between words where possible, and inside a word that is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides where the line ends, so it must be set before textLength is read or the
    // next line is created.
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text and is elided to fit. With maxLines 1
    // that is the whole text, with 2 everything after the first line; text that fits gets no
    // ellipsis.
    if (maxLines > 0 && lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart());
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

namespace layout = ai_section_layout;

// Measuring and painting both go through these font functions; a different font in one of them
// would make wrapped lines overflow their boxes.
QFont timeFont() {
  return look::font(12);
}
QFont headlineFont() {
  return look::font(14, QFont::Medium);
}
QFont summaryFont() {
  return look::font(13);
}

}  // namespace

UISectionSummaryTile::UISectionSummaryTile(int index, ai::AISectionSummary section, bool fold,
                                           OnFold onFold, QWidget* parent)
    : QWidget(parent),
      m_index(index),
      m_section(std::move(section)),
      m_fold(fold),
      m_onFold(std::move(onFold)),
      m_play(ai_section::icon(kPlayIconName, layout::kPlayIcon, ai_section::kDim)),
      m_playHover(ai_section::icon(kPlayIconName, layout::kPlayIcon, ai_section::kAccent)),
      m_arrow(ai_section::icon("ai_summary_expand_arrow.svg", layout::kArrowIcon,
                               ai_section::kBright)) {
  // Without tracking, Qt sends move events just while a button is held, and the arrow's highlight
  // wouldn't follow the pointer.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Makes the parent's layout ask heightForWidth for the row's height, which depends on how the
  // text wraps.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Refills a tile that the list reuses. The index stays, and m_onFold isn't called, since the fold
// state comes from the owner here.
void UISectionSummaryTile::setInput(ai::AISectionSummary section, bool fold) {
  m_section = std::move(section);
  m_fold = fold;
  updateGeometry();
  update();
}

QString UISectionSummaryTile::timeText() const {
  return QString::fromStdString(TimeUtil::hms(m_section.start / 1000));
}

QRect UISectionSummaryTile::timeRect() const {
  return layout::timeRect(QFontMetrics(timeFont()).horizontalAdvance(timeText()));
}

QRect UISectionSummaryTile::arrowRect() const {
  return layout::arrowRect(width());
}

// Takes the width as a parameter because layouts ask about widths the tile doesn't have yet. The
// headline gets one line while folded and up to two while open.
QStringList UISectionSummaryTile::headlineLines(int width) const {
  return wrapLines(QString::fromStdString(m_section.headline), headlineFont(),
                   layout::headlineWidth(width, timeRect()), m_fold ? 1 : 2);
}

QStringList UISectionSummaryTile::summaryLines(int width) const {
  return wrapLines(QString::fromStdString(m_section.summary), summaryFont(),
                   layout::summaryWidth(width), 0);
}

QRect UISectionSummaryTile::summaryRect() const {
  // An empty rectangle contains no point, so a click on a folded tile can't count as one on the
  // summary.
  if (m_fold) return {};
  return layout::summaryRect(width(), headlineLines(width()).size(), summaryLines(width()).size());
}

int UISectionSummaryTile::heightForWidth(int width) const {
  const int headline = headlineLines(width).size();
  // nullopt leaves the summary out altogether; passing 0 would still reserve its separator and one
  // line.
  if (m_fold) return layout::rowHeight(headline, std::nullopt);
  return layout::rowHeight(headline, summaryLines(width).size());
}

QSize UISectionSummaryTile::sizeHint() const {
  // The list pads its rows by 8 px on either side, so a row is 16 px narrower than the content.
  const int width = ai_views::kContentWidth - 2 * layout::kListPadding;
  return {width, heightForWidth(width)};
}

void UISectionSummaryTile::toggle() {
  // Sent before the flip, so the reported value names the change about to happen: a folded tile
  // reports "unfold".
  ai_section::report(ai::AISummaryStat::clickSectionUnfold,
                     {{ai_section::kClickPos, m_fold ? "unfold" : "fold"}});
  m_fold = !m_fold;
  // The height changes with the fold state, so the layout has to ask for it again; update alone
  // would repaint at the old height.
  updateGeometry();
  update();
  // Comes last and passes the new state, which the owner records for later rebuilds.
  if (m_onFold) m_onFold(m_fold, m_index);
}

void UISectionSummaryTile::seek(const char* clickPos) {
  // The start is in milliseconds and the fraction is dropped: 65,900 seeks to 65, and the toast
  // shows the same value.
  const std::int64_t seconds = m_section.start / 1000;
  videoCommands().seekTo(static_cast<int>(seconds), SeekFrom::docPanelSection);
  tulo::spawn(showToast(QString::fromUtf8(kSeekToast) +
                        QString::fromStdString(CommonUtil::formatDuration(seconds))));
  ai_section::report(ai::AISummaryStat::clickSectionSeek, {{ai_section::kClickPos, clickPos}});
}

void UISectionSummaryTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The half pixel inset centres the 1 px outline on whole pixels, so it stays sharp and inside
  // the widget.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The outline marks an open card under the pointer; a folded one just changes its fill.
  painter.setPen(m_hovered && !m_fold ? QPen(ai_section::kAccent, 1) : Qt::NoPen);
  painter.setBrush(m_hovered ? look::kVeilHover : ai_section::kCard);
  painter.drawRoundedRect(card, 6, 6);

  painter.drawImage(layout::playIconPosition(), m_hovered ? m_playHover : m_play);
  const QRect time = timeRect();
  painter.setFont(timeFont());
  painter.setPen(m_hovered ? ai_section::kAccent : ai_section::kDim);
  painter.drawText(time, Qt::AlignVCenter | Qt::AlignLeft, timeText());
  painter.setPen(ai_section::kDim);
  painter.drawText(layout::dashRect(time), Qt::AlignCenter, "-");

  painter.setFont(headlineFont());
  painter.setPen(ai_section::kBright);
  const QStringList headline = headlineLines(width());
  for (int i = 0; i < headline.size(); ++i) {
    painter.drawText(layout::headlineLine(width(), time, i), Qt::AlignVCenter | Qt::AlignLeft,
                     headline[i]);
  }

  const QRect arrow = arrowRect();
  if (m_arrowHovered) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kVeilTrack);
    painter.drawRoundedRect(arrow, 4, 4);
  }
  // Saving and restoring undoes the move and rotation, which would otherwise displace the summary
  // drawn below.
  painter.save();
  painter.translate(QRectF(arrow).center());
  if (!m_fold) painter.rotate(180);
  painter.drawImage(QPointF(-layout::kArrowIcon / 2.0, -layout::kArrowIcon / 2.0), m_arrow);
  painter.restore();

  if (m_fold) return;
  // Derived from the same line counts as heightForWidth, so the summary ends above the card's
  // bottom padding.
  const QRect summary = summaryRect();
  painter.fillRect(layout::summarySeparator(summary), ai_section::kThinLine);
  painter.setFont(summaryFont());
  painter.setPen(look::kTextMuted);
  const QStringList lines = summaryLines(width());
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(layout::summaryLine(summary, i), Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
  }
}

void UISectionSummaryTile::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  // The pointer may enter right on the arrow, so this is checked here without waiting for a move
  // event.
  m_arrowHovered = arrowRect().contains(event->position().toPoint());
  update();
}

void UISectionSummaryTile::leaveEvent(QEvent*) {
  m_hovered = false;
  m_arrowHovered = false;
  update();
}

void UISectionSummaryTile::mouseMoveEvent(QMouseEvent* event) {
  const bool over = arrowRect().contains(event->position().toPoint());
  // Repaints when the pointer crosses the arrow box's edge, not on every move.
  if (over == m_arrowHovered) return;
  m_arrowHovered = over;
  update();
}

void UISectionSummaryTile::mousePressEvent(QMouseEvent* event) {
  // Accepting the press makes Qt deliver the release to this tile as well; an ignored press would
  // go on to the parent.
  event->accept();
}

void UISectionSummaryTile::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Releasing outside the tile cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(at)) return;
  // The arrow is tested first, so a click there folds and doesn't seek. The other areas all seek
  // to the same start and differ in the reported position; "all" covers what is left, such as the
  // headline and the play icon.
  if (arrowRect().contains(at)) {
    toggle();
  } else if (timeRect().contains(at)) {
    seek("time");
  } else if (summaryRect().contains(at)) {
    seek("content");
  } else {
    seek("all");
  }
}

}  // namespace vorna
