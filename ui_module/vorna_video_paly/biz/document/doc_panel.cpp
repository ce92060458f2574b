/*
 * Shows a transcript as stacked paragraph views, highlights the word being spoken and scrolls its
 * paragraph into place. A change of the transcript in the store rebuilds the views. Playback
 * progress is turned into a paragraph and a word by time; the word goes to a shared selection
 * object that the paragraphs listen to, and the paragraph's index gives the scroll offset. A click
 * on a word runs the other way, seeking the video and then selecting the word. Measuring and
 * drawing share one layout routine, so that heights and painted lines agree. Paragraphs must be
 * destroyed before the selection they are registered with.
 */
#include "vorna_video_paly/biz/document/doc_panel.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

using ai::AIFullText;
using ai::AIFullTextParagraph;
using ai::AIFullTextParagraphWord;

constexpr char kDocClick[] = "ai_document";
constexpr char kDocClickArea[] = "function";
constexpr char kDocClickSpot[] = "ai_document_changeloacl";
constexpr char kEllipsis[] = "...";

// Counts real text measurements, that is, the misses of the size cache in calParaSize. Handing out
// a reference lets that method increment it and measurements() read it.
int& measureCounter() {
  static int count = 0;
  return count;
}

// Lets a DocPanelKey find its panel by name. QPointer turns null when the panel is destroyed, so
// an entry left behind cannot yield a dangling pointer.
std::map<std::string, QPointer<DocPanel>>& livePanels() {
  static std::map<std::string, QPointer<DocPanel>> panels;
  return panels;
}

// Lays the text out line by line on the pitch, stopping after the last
// allowed line; returns whether text was left over.
bool placeLines(QTextLayout& layout, int width) {
  layout.beginLayout();
  int count = 0;
  bool leftOver = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A valid line at this point proves that text remains. That surplus line already belongs to
    // the layout, which is why layOut starts over with shortened text when this returns true.
    if (count == doc_layout::kMaxLines) {
      leftOver = true;
      break;
    }
    line.setLineWidth(width);
    const double y = count * doc_layout::kLinePitch + (doc_layout::kLinePitch - line.height()) / 2;
    line.setPosition(QPointF(0, y));
    ++count;
  }
  layout.endLayout();
  return leftOver;
}

// Resets the layout to new text, so it can be called again on a layout already in use. Words too
// long for a line may break anywhere, and the direction is fixed instead of being guessed from the
// text.
void prepare(QTextLayout& layout, const QString& text) {
  layout.setText(text);
  layout.setFont(doc_layout::font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
}

}  // namespace

// Returns the first paragraph whose span, from the start of its first word to the end of its last,
// contains the time, both ends included. Pauses between words count as inside: with words at
// 1000–1400 and 1600–2000, 1500 finds the paragraph although getItemAtTime finds no word.
// Paragraphs without words are skipped, since front() and back() need one. The result points into
// the transcript and lives no longer than it does.
const AIFullTextParagraph* getBlockAtTime(const AIFullText* transcript, std::int64_t ms) {
  if (!transcript) return nullptr;
  for (const AIFullTextParagraph& paragraph : transcript->paragraphs) {
    if (paragraph.words.empty()) continue;
    if (paragraph.words.front().start <= ms && paragraph.words.back().end >= ms) return &paragraph;
  }
  return nullptr;
}

// Both ends are included, so when one word ends at the very millisecond the next one starts, the
// earlier word wins.
const AIFullTextParagraphWord* getItemAtTime(const AIFullTextParagraph& paragraph,
                                             std::int64_t ms) {
  for (const AIFullTextParagraphWord& word : paragraph.words)
    if (word.start <= ms && ms <= word.end) return &word;
  return nullptr;
}

namespace doc_layout {

QFont font() {
  return look::font(kFontSize);
}

// Lays out the whole text first and is finished if it fits. Otherwise the lines before the last
// allowed one are kept as they are, and the remaining text is cut one character at a time until it
// fits the width together with the dots. The shortened text is then laid out from scratch.
void layOut(QTextLayout& layout, const QString& text, int width) {
  prepare(layout, text);
  if (!placeLines(layout, width)) return;
  // The last allowed line ends in "..." in place of what does not fit.
  const QTextLine last = layout.lineAt(kMaxLines - 1);
  // Both parts are copied out before prepare resets the layout, because the line object refers
  // into it.
  const QString head = text.left(last.textStart());
  QString rest = text.mid(last.textStart());
  const QFontMetricsF metrics(font());
  while (!rest.isEmpty() && metrics.horizontalAdvance(rest + kEllipsis) > width) rest.chop(1);
  prepare(layout, head + rest + kEllipsis);
  placeLines(layout, width);
}

// Runs the same layout as the paragraph view, so the cut to the allowed number of lines is already
// part of the height.
int heightOf(const QString& text, int width) {
  QTextLayout layout;
  layOut(layout, text, width);
  const int lines = layout.lineCount();
  if (lines == 0) return 0;
  const QTextLine last = layout.lineAt(lines - 1);
  const double bottom = std::max<double>(lines * kLinePitch, last.y() + last.height());
  return static_cast<int>(std::ceil(bottom));
}

int measurements() {
  return measureCounter();
}

}  // namespace doc_layout

// --- Selection ---------------------------------------------------------------

void DocPanelSelectChange::select(std::optional<AIFullTextParagraphWord> word) {
  // Stored before anyone is told, because the listeners read the new word back through selected().
  m_selected = std::move(word);
  // Iterates over a copy so that a listener may add or remove listeners while it runs. The count
  // check below skips those that were removed in the meantime.
  const auto listeners = m_listeners;
  for (const auto& [id, listener] : listeners)
    if (m_listeners.count(id)) listener();
}

int DocPanelSelectChange::addListener(std::function<void()> listener) {
  const int id = m_next++;
  m_listeners[id] = std::move(listener);
  return id;
}

void DocPanelSelectChange::removeListener(int id) {
  m_listeners.erase(id);
}

// --- Paragraph ---------------------------------------------------------------

DocPanelPara::DocPanelPara(const AIFullTextParagraph& paragraph, DocPanelSelectChange& selectChange,
                           std::function<void(const AIFullTextParagraphWord&)> onSelect,
                           std::function<void(const AIFullTextParagraphWord&)> onWordClick,
                           QWidget* parent)
    : QWidget(parent),
      m_paragraph(paragraph),
      m_selectChange(selectChange),
      m_onSelect(std::move(onSelect)),
      m_onWordClick(std::move(onWordClick)) {
  // Without tracking, Qt sends move events only while a button is held, and the cursor would not
  // change on hover.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  int offset = 0;
  QString text;
  for (const AIFullTextParagraphWord& word : m_paragraph.words) {
    const QString piece = QString::fromStdString(word.text);
    // Each span is the word's offset and length in the joined text, at the same index as the word
    // itself. Words "Hi " and "all" give (0, 3) and (3, 3). Cutting the text for the ellipsis
    // leaves the offsets before the cut unchanged, so spans still match the layout there.
    m_spans.emplace_back(offset, static_cast<int>(piece.size()));
    offset += static_cast<int>(piece.size());
    text += piece;
  }
  doc_layout::layOut(m_layout, text);
  m_listener = m_selectChange.addListener([this] { onChange(); });
}

DocPanelPara::~DocPanelPara() {
  m_selectChange.removeListener(m_listener);
}

// Repaints only when the change concerns this paragraph, comparing words by sid. Moving from one
// of its words to another takes the first branch. When the selection leaves, the foreign word is
// stored, which matches nothing here and so clears the highlight. Paragraphs that held neither the
// old nor the new word do nothing.
void DocPanelPara::onChange() {
  const auto& selected = m_selectChange.selected();
  const auto holds = [this](const std::optional<AIFullTextParagraphWord>& word) {
    if (!word) return false;
    return std::any_of(m_paragraph.words.begin(), m_paragraph.words.end(),
                       [&](const AIFullTextParagraphWord& w) { return w.sid == word->sid; });
  };
  const bool hadIt = holds(m_appliedWord);
  const bool hasIt = holds(selected);
  if (hasIt && (!m_appliedWord || selected->sid != m_appliedWord->sid)) {
    m_appliedWord = selected;
    update();
    return;
  }
  if (hadIt && !hasIt) {
    m_appliedWord = selected;
    update();
  }
}

const AIFullTextParagraphWord* DocPanelPara::wordAt(QPointF point) const {
  if (point.y() < 0 || point.x() < 0) return nullptr;
  // Lines sit on a fixed pitch, so a division finds the line: with a pitch of 24, y = 50 falls on
  // index 2.
  const int index = static_cast<int>(point.y() / doc_layout::kLinePitch);
  if (index >= m_layout.lineCount()) return nullptr;
  const QTextLine line = m_layout.lineAt(index);
  // The space to the right of a short line's text belongs to no word.
  if (point.x() > line.naturalTextWidth()) return nullptr;
  // CursorOnCharacter yields the character under the point. The default mode would round to the
  // nearest gap and pick the next word over the right half of a word's last character.
  const int cursor = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
  for (std::size_t i = 0; i < m_spans.size(); ++i) {
    const auto [start, length] = m_spans[i];
    if (cursor >= start && cursor < start + length) return &m_paragraph.words[i];
  }
  return nullptr;
}

// Gives one rectangle per line the word touches. A word at offsets 8 to 14, with a line break at
// 10, yields one for 8–10 and one for 10–14. The result is empty for an index out of range and for
// a word that was cut off entirely.
std::vector<QRectF> DocPanelPara::wordRects(std::size_t index) const {
  std::vector<QRectF> rects;
  if (index >= m_spans.size()) return rects;
  const auto [start, length] = m_spans[index];
  for (int i = 0; i < m_layout.lineCount(); ++i) {
    const QTextLine line = m_layout.lineAt(i);
    const int from = std::max(start, line.textStart());
    const int to = std::min(start + length, line.textStart() + line.textLength());
    if (from >= to) continue;
    const double x1 = line.cursorToX(from);
    const double x2 = line.cursorToX(to);
    rects.emplace_back(x1, line.y(), x2 - x1, line.height());
  }
  return rects;
}

// The click handler, which seeks and reports in DocPanel, runs before the selection changes.
// Either callback may be empty.
void DocPanelPara::clickWord(const AIFullTextParagraphWord& word) {
  if (m_onWordClick) m_onWordClick(word);
  if (m_onSelect) m_onSelect(word);
}

void DocPanelPara::paintEvent(QPaintEvent*) {
  ++m_paints;
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QColor plain = look::at(look::kText, doc_layout::kTextOpacity);
  painter.setPen(plain);
  QList<QTextLayout::FormatRange> formats;
  if (m_appliedWord) {
    QTextCharFormat format;
    format.setForeground(doc_layout::kHighlight);
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
      if (m_paragraph.words[i].sid != m_appliedWord->sid) continue;
      // The highlight changes only the foreground colour at drawing time, so moving it does not
      // require a new layout.
      formats.push_back({m_spans[i].first, m_spans[i].second, format});
    }
  }
  m_layout.draw(&painter, QPointF(0, 0), formats);
}

void DocPanelPara::mouseMoveEvent(QMouseEvent* event) {
  setCursor(wordAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

void DocPanelPara::mousePressEvent(QMouseEvent* event) {
  // Accepting the press makes this view receive the matching release. Presses elsewhere, or with
  // another button, are passed on to the parent.
  event->setAccepted(event->button() == Qt::LeftButton && wordAt(event->position()));
}

void DocPanelPara::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (const AIFullTextParagraphWord* word = wordAt(event->position())) {
    // Copied because the pointer reaches into this view's data while the handlers run code outside
    // it.
    const AIFullTextParagraphWord clicked = *word;
    clickWord(clicked);
  }
}

// --- Key ---------------------------------------------------------------------

DocPanel* DocPanelKey::currentState() const {
  // Gives null both for a name that was never registered and for a panel that has since been
  // destroyed.
  const auto found = livePanels().find(m_name);
  return found == livePanels().end() ? nullptr : found->second.data();
}

void DocPanelKey::scrollToPlayPos() const {
  if (DocPanel* panel = currentState()) panel->scrollToPlayPos();
}

void DocPanelKey::setIsPin(bool isPin, double offset) const {
  if (DocPanel* panel = currentState()) panel->setIsPin(isPin, offset);
}

// --- Panel -------------------------------------------------------------------

DocPanel::DocPanel(DocPanelKey key, BlockScrollView* scrollController, QWidget* parent)
    : QWidget(parent), m_key(std::move(key)), m_scrollController(scrollController) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A later panel with the same name replaces the earlier entry, so the key then refers to the
  // newest one.
  livePanels()[m_key.name()] = this;
  videoObservers().addObserver(this);
  if (m_scrollController)
    m_scrollListener = m_scrollController->addOffsetListener([this] { onDocScroll(); });
  // The selector returns a shared pointer, and == on those compares identity, not the transcript's
  // contents.
  m_subscription = store().container().connect<std::shared_ptr<const ai::VMFullText>>(
      [](const AppState& state) { return state.aiSummary->fullText; },
      [this](const std::shared_ptr<const ai::VMFullText>& vm) { build(vm); });
  build(store().state().aiSummary->fullText);
}

DocPanel::~DocPanel() {
  // The paragraphs listen to the selection, which goes before the children.
  for (DocPanelPara* paragraph : m_paragraphs) delete paragraph;
  const auto found = livePanels().find(m_key.name());
  // Erases the entry only if it still refers to this panel, since a newer panel of the same name
  // may have taken it over.
  if (found != livePanels().end() && found->second.data() == this) livePanels().erase(found);
  videoObservers().removeObserver(this);
  if (m_scrollController) m_scrollController->removeOffsetListener(m_scrollListener);
}

// The result points into the object that m_vm keeps alive, so it must not be held across a build.
const AIFullText* DocPanel::transcript() const {
  return m_vm && m_vm->task ? &m_vm->task->data : nullptr;
}

void DocPanel::build(std::shared_ptr<const ai::VMFullText> vm) {
  // The old views go before m_vm is replaced, because they were made from the transcript it holds.
  for (DocPanelPara* paragraph : m_paragraphs) delete paragraph;
  m_paragraphs.clear();
  m_vm = std::move(vm);
  const AIFullText* text = transcript();
  if (!text || text->paragraphs.empty()) {
    setFixedSize(0, 0);
    return;
  }
  int y = 0;
  for (const AIFullTextParagraph& paragraph : text->paragraphs) {
    // The gap goes between paragraphs, not before the first or after the last. Heights of 60 and
    // 40 with a gap of 10 put the second view at 70 and make the panel 110 high. offsetUtilPara
    // must add up the same way, or scrolling would miss the paragraphs.
    if (!m_paragraphs.empty()) y += doc_layout::kParagraphGap;
    auto* view = new DocPanelPara(
        paragraph, m_selectChange,
        [this](const ai::AIFullTextParagraphWord& word) { m_selectChange.select(word); },
        [this](const ai::AIFullTextParagraphWord& word) { onWordClick(word); }, this);
    const int height = static_cast<int>(calParaSize(paragraph).height);
    view->setGeometry(0, y, doc_layout::kWidth, height);
    view->show();
    m_paragraphs.push_back(view);
    y += height;
  }
  setFixedSize(doc_layout::kWidth, y);
}

void DocPanel::scrollToPlayPos() {
  // Turns following back on, then forces the update so that neither the minimum step nor the
  // unchanged paragraph check can suppress the jump.
  m_autoScroll = true;
  updateDocPlayPos(static_cast<std::int64_t>(videoQueries().positionInSeconds()) * 1000, true);
}

// The offset is where the paragraphs begin within the scrolled content. Both the jump target and
// the check for user scrolling are measured from it.
void DocPanel::setIsPin(bool isPin, double offset) {
  m_autoScroll = isPin;
  m_offset = offset;
}

void DocPanel::updateDocPlayPos(std::int64_t positionMs, bool forceScroll) {
  // A skipped report does not move m_lastPositionMs, so small steps add up. If the minimum were
  // 500, reports at 200 and 400 after 0 would be dropped and 600 would pass. Jumps backwards count
  // by their size as well.
  if (std::llabs(positionMs - m_lastPositionMs) < kMinStepMs && !forceScroll) return;
  m_lastPositionMs = positionMs;
  const AIFullText* text = transcript();
  const AIFullTextParagraph* paragraph = getBlockAtTime(text, positionMs);
  if (!paragraph) return;
  // getBlockAtTime returns a pointer into this same vector, so the subtraction gives the
  // paragraph's index.
  const auto index = paragraph - text->paragraphs.data();
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(text->paragraphs.size())) return;
  const AIFullTextParagraphWord* word = getItemAtTime(*paragraph, positionMs);
  // In a pause between words the previous highlight stays and nothing scrolls.
  if (!word) return;
  m_selectChange.select(*word);
  if (forceScroll) {
    scrollToBlockAt(static_cast<int>(index), true);
  } else if (m_autoScroll) {
    scrollToBlockAt(static_cast<int>(index), false);
  }
}

void DocPanel::scrollToBlockAt(int index, bool force) {
  if (!m_scrollController) return;
  // While playback stays within one paragraph, only the first unforced call jumps, so the view is
  // not pulled back with each new word.
  if (index != m_lastBlockIndex) {
    m_lastBlockIndex = index;
  } else if (!force) {
    return;
  }
  m_scrollController->jumpTo(offsetUtilPara(index));
}

// Adds the height and gap of each paragraph before the index to the start offset, and caps the sum
// at the end of the scroll range. With a start of 100, heights 60 and 40 and a gap of 10, index 2
// gives 100 + 70 + 50 = 220, or 200 if that is the maximum extent.
double DocPanel::offsetUtilPara(int index) const {
  double offset = m_offset;
  if (const AIFullText* text = transcript()) {
    const int count = std::min<int>(index, static_cast<int>(text->paragraphs.size()));
    for (int i = 0; i < count; ++i)
      offset += calParaSize(text->paragraphs[i]).height + doc_layout::kParagraphGap;
  }
  if (!m_scrollController) return offset;
  return std::min(offset, m_scrollController->maxScrollExtent());
}

// Measures a paragraph once and stores the size in the paragraph itself, even though it is passed
// as const. Later jumps then only add up numbers. The stored height holds for kWidth and the
// current font; nothing here clears it.
ai::ParagraphSize DocPanel::calParaSize(const AIFullTextParagraph& paragraph) const {
  if (paragraph.size) return *paragraph.size;
  ++measureCounter();
  const int height = doc_layout::heightOf(QString::fromStdString(paragraph.allText()));
  paragraph.size =
      ai::ParagraphSize{static_cast<double>(doc_layout::kWidth), static_cast<double>(height)};
  return *paragraph.size;
}

void DocPanel::onDidUpdateProgress(std::chrono::milliseconds position, std::chrono::milliseconds) {
  // Progress is ignored while another tab is shown, so the highlight catches up with the first
  // report after the return.
  if (store().state().window.panelState != PanelState::document) return;
  updateDocPlayPos(position.count(), false);
}

void DocPanel::onDocScroll() {
  if (!m_scrollController) return;
  // Offset changes without a user scroll direction must not switch following off.
  if (m_scrollController->userScrollDirection() == BlockScrollView::ScrollDirection::idle) return;
  // The slack lets the user move slightly past the start of the paragraphs without losing the
  // following. Once it is off, scrollToPlayPos or setIsPin turns it on again.
  if (m_scrollController->scrollOffset() > m_offset + kUserScrollSlack) m_autoScroll = false;
}

void DocPanel::onWordClick(const ai::AIFullTextParagraphWord& word) {
  // Seeking works in whole seconds, rounded down: a word starting at 12850 ms seeks to 12, so
  // playback resumes a little before the word rather than inside it.
  videoCommands().seekTo(static_cast<int>(word.start / 1000), SeekFrom::docPanel);
  bridge4uvo().click(kDocClick, JsonMap{{"c", kDocClickArea}, {"d", kDocClickSpot}});
  videoStat().report(ai::AISummaryStat::clickAsrSeek, videoQueries().statBizArgs());
}

}  // namespace vorna
