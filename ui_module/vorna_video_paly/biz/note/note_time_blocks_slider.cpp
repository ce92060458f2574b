#include "vorna_video_paly/biz/note/note_time_blocks_slider.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/pop_menu.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/idle.h"

namespace vorna::note {
namespace slider_layout {
namespace {

std::function<double(const QString&)>& measurer() {
  static std::function<double(const QString&)> held;
  return held;
}

QFont cardFont() {
  return look::font(12, QFont::Medium);
}

}  // namespace

std::optional<double> markLeft(int time, int duration, double width) {
  if (duration <= 0) return std::nullopt;
  const double at = static_cast<double>(time) / duration * width - kMarkWidth / 2;
  return std::min(std::max(at, 0.0), width - kMarkWidth);
}

double cardOffset(double textWidth, double left) {
  return -std::min((72.0 + textWidth) / 2, left + kInset);
}

double cardWidth(double textWidth) {
  return textWidth + kCardPadding;
}

double measureTextWidth(const QString& text) {
  if (measurer()) return measurer()(text);
  QTextLayout layout(text, cardFont());
  // A word longer than the line is broken too, so the first line never
  // exceeds the maximum.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  double width = 0;
  if (line.isValid()) {
    line.setLineWidth(kMaxTextWidth);
    width = line.naturalTextWidth();
  }
  layout.endLayout();
  return std::min(width, kMaxTextWidth);
}

void setTextWidthMeasurer(std::function<double(const QString&)> measure) {
  measurer() = std::move(measure);
}

}  // namespace slider_layout

namespace {

std::unique_ptr<PopMenu>& hoverCard() {
  // Never destroyed at exit: the overlay it points into goes first.
  static auto* card = new std::unique_ptr<PopMenu>();
  return *card;
}

std::unique_ptr<QWidget> cardView(const NoteTimeBlock& block, double textWidth) {
  auto card = std::make_unique<QLabel>();
  card->setObjectName("NoteTimeBlockCard");
  card->setFixedSize(static_cast<int>(std::ceil(slider_layout::cardWidth(textWidth))),
                     static_cast<int>(slider_layout::kCardHeight));
  card->setAlignment(Qt::AlignCenter);
  const QFont font = slider_layout::cardFont();
  card->setFont(font);
  card->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border-radius: 8px;")
                          .arg(look::css(look::kText), look::css(look::kShadeCard)));
  const std::int64_t time = block.time;
  const QString line =
      QString::fromStdString(CommonUtil::formatDuration(time) + " -  " + block.text);
  // Cut to the card's width as the card paints it (its font once styled),
  // short of a small inset on either side: the card's 74 px beyond the
  // note's own width hold the time and those insets.
  card->ensurePolished();
  card->setText(
      QFontMetrics(card->font())
          .elidedText(line, Qt::ElideRight, card->width() - 2 * slider_layout::kCardTextInset));
  return card;
}

}  // namespace

NoteTimeBlocksSlider::NoteTimeBlocksSlider(QWidget* parent) : QWidget(parent) {
  setObjectName("NoteTimeBlocksSlider");
  setFixedHeight(slider_layout::kHeight);
  m_blocks = store().state().note->timeBlocks;
  // Rebuilt when the page sends a new list, not on other store changes.
  m_subscription = store().container().subscribe([this](const AppState& state) {
    if (state.note->timeBlocks == m_blocks) return;
    m_blocks = state.note->timeBlocks;
    rebuild();
  });
  rebuild();
}

NoteTimeBlocksSlider::~NoteTimeBlocksSlider() {
  hideCardOfMarks();
}

void NoteTimeBlocksSlider::hideCardOfMarks() {
  // The card is module-wide; only one of these marks' cards goes with them.
  auto& card = hoverCard();
  if (!card) return;
  if (std::find(m_marks.begin(), m_marks.end(), card->context()) != m_marks.end()) card.reset();
}

PopMenu* NoteTimeBlocksSlider::currentHoverCard() {
  return hoverCard().get();
}

void NoteTimeBlocksSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuild();
}

void NoteTimeBlocksSlider::rebuild() {
  // A card shown for a mark would otherwise stay over the bar with nothing
  // left to take it away.
  hideCardOfMarks();
  for (auto* mark : m_marks) delete mark;
  m_marks.clear();
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  if (!m_blocks) return;
  const int duration = videoQueries().durationInSeconds();
  const double width = this->width();
  for (const NoteTimeBlock& block : *m_blocks) {
    const auto left = slider_layout::markLeft(block.time, duration, width);
    if (!left) continue;
    auto* mark = new NoteTimeBlockMark(block, *left, this);
    mark->setObjectName(QString::fromStdString("note-tb-" + std::to_string(block.hash())));
    mark->setGeometry(static_cast<int>(std::round(*left)), 0,
                      static_cast<int>(slider_layout::kMarkWidth), slider_layout::kHeight);
    mark->show();
    m_marks.push_back(mark);
  }
  // Only the marks take the pointer; the bar below gets the rest.
  QRegion marks;
  for (auto* mark : m_marks) marks += mark->geometry();
  setAttribute(Qt::WA_TransparentForMouseEvents, m_marks.empty());
  if (!m_marks.empty()) setMask(marks);
}

NoteTimeBlockMark::NoteTimeBlockMark(NoteTimeBlock block, double left, QWidget* parent)
    : QWidget(parent),
      m_block(std::move(block)),
      m_left(left),
      m_textWidth(slider_layout::measureTextWidth(QString::fromStdString(m_block.text))) {
  m_key.attach(this);
}

void NoteTimeBlockMark::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  onEnter();
}

void NoteTimeBlockMark::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  onLeave();
}

void NoteTimeBlockMark::onEnter() {
  m_leaveTimer = {};
  hoverCard() = std::make_unique<PopMenu>(this);
  PopMenu::PopArgs args;
  args.bottom = slider_layout::kCardBottom;
  args.onEnter = [] { useIdle().onEvent(); };
  args.onExit = [] { useIdle().holdOn(); };
  hoverCard()->pop(cardView(m_block, m_textWidth), m_key,
                   slider_layout::cardOffset(m_textWidth, m_left), args);
  JsonMap data;
  data["c"] = "preview";
  data["d"] = "note_content";
  for (const auto& [key, value] : videoQueries().statBizArgs()) data[key] = value;
  bridge4uvo().exposure("preview_note_content", std::move(data));
  m_hovered = true;
  update();
}

void NoteTimeBlockMark::onLeave() {
  m_leaveTimer = tulo::Timer::singleShot(kLeaveDelay, [this] {
    hoverCard().reset();
    m_hovered = false;
    update();
  });
}

void NoteTimeBlockMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar = m_hovered ? QRectF(0, 3, 6, 10) : QRectF(1, 5, 4, 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::kNoteMark);
  painter.drawRoundedRect(bar, 1, 1);
}

}  // namespace vorna::note
