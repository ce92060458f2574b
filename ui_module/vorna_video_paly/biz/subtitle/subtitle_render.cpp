/*
 * Draws the current subtitle in a rounded box near the bottom of the widget. The text arrives
 * through an observer call and is kept in m_text; redraw combines it with the store's state into
 * m_caption, which is what paintEvent draws. Store changes run redraw again, while a resize of the
 * widget only lays the existing caption out anew. A caption exists only while a subtitle is
 * selected and its text is not empty.
 */
#include "vorna_video_paly/biz/subtitle/subtitle_render.h"

#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <cmath>

#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_bus.h"

namespace vorna {
namespace {

constexpr std::string_view kOnInit = "onInit";
constexpr int kUnknownKeySize = 28;

struct FontSizeRow {
  std::string_view key;
  int normal;
  int large;
};
constexpr std::array<FontSizeRow, 4> kSubtitleFontSize{{
    {"small", 15, 18},
    {"default", 20, 28},
    {"middle", 28, 38},
    {"large", 38, 48},
}};

// Centred lines that wrap at word boundaries, or anywhere in a word too
// long for a line.
QTextOption captionOption() {
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

// The size of `text` wrapped within `maxWidth`: the widest line and the
// height of all lines.
QSizeF wrappedSize(const QString& text, const QFont& font, int maxWidth) {
  QTextLayout layout(text, font);
  layout.setTextOption(captionOption());
  layout.beginLayout();
  double width = 0, height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set first: the line's natural width and height are known only once it is
    // laid out.
    line.setLineWidth(maxWidth);
    width = std::max(width, line.naturalTextWidth());
    height += line.height();
  }
  layout.endLayout();
  // Rounds up, because the caption box is made of whole pixels and a narrower one could wrap the
  // text once more.
  return {std::ceil(width), std::ceil(height)};
}

}  // namespace

// The key "middle" gives 28, or 38 when large; a key that is not in the table gives 28 in both
// cases.
int subtitleFontSize(std::string_view sizeKey, bool large) {
  for (const FontSizeRow& row : kSubtitleFontSize) {
    if (row.key == sizeKey) return large ? row.large : row.normal;
  }
  return kUnknownKeySize;
}

SubtitleRender::SubtitleRender(QWidget* parent) : QWidget(parent) {
  setObjectName("SubtitleRender");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  videoObservers().addObserver(this);
  windowService().addObserver(this);
  // The destructor removes the two observers but not the event bus handler, so the handler checks
  // a weak pointer instead of capturing this.
  const QPointer<SubtitleRender> self(this);
  eventBus().on(std::string(kOnInit), [self](const std::any&) {
    if (self) self->onInit();
  });
  redraw(store().state());
  m_subscription = store().container().subscribe([this](const AppState& state) { redraw(state); });
}

SubtitleRender::~SubtitleRender() {
  videoObservers().removeObserver(this);
  windowService().removeObserver(this);
}

void SubtitleRender::onDidRenderSubtitle(const std::string& text) {
  const AppState& state = store().state();
  std::optional<std::string> next;
  // With a negative index next stays empty, so a text kept from before is dropped whatever has
  // arrived.
  if (state.videoSubtitleState->selectedIndex >= 0) next = text;
  if (next == m_text) return;
  m_text = std::move(next);
  redraw(state);
}

void SubtitleRender::onInit() {
  m_text.reset();
}

void SubtitleRender::onWindowResized(bool isPip, Size) {
  if (!isPip) redraw(store().state());
}

void SubtitleRender::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new layout of the same drawing.
  layoutCaption();
}

void SubtitleRender::layoutCaption() {
  if (!m_caption) return;
  // Keeps the width from going negative in a widget narrower than its margins and padding.
  const int maxWidth = std::max(0, width() - 2 * kSideMargin - 2 * kPaddingX);
  const QSizeF content =
      wrappedSize(m_caption->text, look::font(m_caption->fontSize).resolve(font()), maxWidth);
  const int boxWidth = int(content.width()) + 2 * kPaddingX;
  const int boxHeight = int(content.height()) + 2 * kPaddingY;
  m_caption->box =
      QRect((width() - boxWidth) / 2, height() - kBottomMargin - boxHeight, boxWidth, boxHeight);
}

void SubtitleRender::redraw(const AppState& state) {
  ++m_drawings;
  const bool large = state.window.isMaximize || state.video.isFullScreen;
  const int fontSize = subtitleFontSize(state.videoSubtitleState->sizeKey, large);
  // A changed font size leaves the caption out of this one drawing, and the next redraw at the
  // same size can show it again. Going from 20 to 28 hides it once, as m_previousSize is 28 from
  // then on. A previous size of 0 does not count as a change.
  const bool changed = m_previousSize != 0 && fontSize != m_previousSize;
  m_previousSize = fontSize;
  const bool wasShown = m_caption.has_value();
  m_caption.reset();
  if (state.videoSubtitleState->selectedIndex >= 0 && m_text && !m_text->empty() && !changed) {
    m_caption = Caption{QString::fromStdString(*m_text), fontSize, {}};
    layoutCaption();
  }
  // Also repaints when a caption has just gone, to clear it from the screen; with none before or
  // after there is nothing to paint.
  if (m_caption || wasShown) update();
}

void SubtitleRender::paintEvent(QPaintEvent*) {
  if (!m_caption) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::kShadeSubtitle);
  painter.drawRoundedRect(QRectF(m_caption->box), kRadius, kRadius);
  painter.setPen(look::kText);
  painter.setFont(look::font(m_caption->fontSize));
  const QRectF text = QRectF(m_caption->box).adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
  // Uses the same wrapping option as wrappedSize, so that the lines break where they were measured
  // and fit the box.
  painter.drawText(text, m_caption->text, captionOption());
}

std::unique_ptr<QWidget> makeSubtitleRender() {
  return std::make_unique<SubtitleRender>();
}

}  // namespace vorna
