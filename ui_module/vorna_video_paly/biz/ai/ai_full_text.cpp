/*
 * Builds the full-text and abstract sections of the AI panel: a header with a title and buttons,
 * and a body holding the task's content over a rounded background. setVm is the entry for new
 * data; it hands the task to the section box and then rebuilds the header, whose buttons depend on
 * the task having succeeded. block() gives header and body to the scroll view, whose pin callback
 * leads back to the header. Copy clicks from both sections end in copySectionText, which reports
 * the click and spawns the clipboard coroutine.
 */
#include "vorna_video_paly/biz/ai/ai_full_text.h"

#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <cmath>

#include "clipboard_plus/clipboard_plus.h"
#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/document/doc_export_panel.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

using ai::AITaskStatus;

constexpr char kFullTextTitle[] = "文稿原文";
constexpr char kAbstractTitle[] = "全文摘要";
constexpr char kCopy[] = "复制";
constexpr char kCopied[] = "已复制到剪贴板";
constexpr char kClickPos[] = "click_pos";
constexpr char kUnfold[] = "unfold";
constexpr char kFold[] = "fold";
constexpr char kAiFullTextTag[] = "ai_section";
constexpr int kButtonGap = 6;
constexpr int kCornerRadius = 8;

// Takes the text by value, so the coroutine owns it across the suspensions. The toast follows the
// awaited write, so an exception from the clipboard skips the toast and is logged here.
QCoro::Task<> copyAndToast(QString text) {
  try {
    QCoro::Task<bool> written = clipboard_plus::clipboardPlus().writeText(text);
    co_await std::move(written);
    QCoro::Task<> toast = Toast::strongToast(QString::fromUtf8(kCopied));
    co_await std::move(toast);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("copy: ") + e.what(), kAiFullTextTag, false);
  }
}

// Called from the section's own paintEvent: the parent paints before its children, so the
// rectangle lies behind the box. box must be a direct child of body, since its geometry is used as
// body coordinates.
void paintSectionBackground(QWidget& body, const QWidget& box) {
  if (!box.isVisible() || box.height() == 0) return;
  QPainter painter(&body);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ai_views::kSectionBackground);
  painter.drawRoundedRect(box.geometry(), kCornerRadius, kCornerRadius);
}

QVBoxLayout* insetColumn(QWidget* body) {
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(ai_views::kSectionInset, 0, ai_views::kSectionInset, 0);
  column->setSpacing(0);
  return column;
}

// The abstract text, wrapping, at most three lines ending in an ellipsis
// while collapsed; while expanded all lines with room for the expand button
// below. The expand button stays 14 px from the right and the bottom.
class AbstractContent : public QWidget {
 public:
  static constexpr int kPadding = 14;
  static constexpr int kLineHeight = 22;
  static constexpr int kCollapsedLines = 3;

  AbstractContent(std::function<void(bool)> onExpand, QWidget* parent = nullptr)
      : QWidget(parent), m_button(new AiExpandBtn(std::move(onExpand), this)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  AiExpandBtn* button() const { return m_button; }
  void setText(QString text) {
    m_text = std::move(text);
    updateGeometry();
    update();
  }
  void setExpanded(bool expanded) {
    m_expanded = expanded;
    updateGeometry();
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  // Three lines collapsed give 2 * 14 + 3 * 22 = 94 px; five lines expanded give 138 px plus the
  // button's height. An empty text still gets one line, so 50 px.
  int heightForWidth(int width) const override {
    QTextLayout layout;
    const int lines = layOut(layout, width);
    int height = 2 * kPadding + std::max(lines, 1) * kLineHeight;
    if (m_expanded) height += AiExpandBtn::kHeight;
    return height;
  }
  QSize sizeHint() const override {
    return {ai_views::kContentWidth, heightForWidth(ai_views::kContentWidth)};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    m_button->move(width() - kPadding - AiExpandBtn::kWidth,
                   height() - kPadding - AiExpandBtn::kHeight);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(look::kTextSoft);
    QTextLayout layout;
    layOut(layout, width());
    layout.draw(&painter, QPointF(kPadding, kPadding));
  }

 private:
  QFont textFont() const { return look::font(14); }
  // Lays the shown text out and returns its line count.
  int layOut(QTextLayout& layout, int width) const {
    const int textWidth = std::max(width - 2 * kPadding, 1);
    // Lays out one candidate text from scratch, since it may run twice: once for the full text and
    // once for the shortened one. It returns the line count and whether collapsed text went past
    // the limit.
    const auto place = [&](const QString& text) {
      layout.clearLayout();
      layout.setText(text);
      layout.setFont(textFont());
      QTextOption option(Qt::AlignLeft);
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout.setTextOption(option);
      layout.beginLayout();
      int count = 0;
      bool more = false;
      for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A valid fourth line proves that text remains beyond the third, which is what tells a
        // text of exactly three lines from a longer one.
        if (!m_expanded && count == kCollapsedLines) {
          more = true;
          break;
        }
        line.setLineWidth(textWidth);
        line.setPosition(QPointF(0, count * kLineHeight + (kLineHeight - line.height()) / 2));
        ++count;
      }
      layout.endLayout();
      return std::pair{count, more};
    };
    auto [count, more] = place(m_text);
    if (!more) return count;
    const QTextLine last = layout.lineAt(kCollapsedLines - 1);
    // Takes everything from the start of the third line to the end of the text, then drops
    // characters from the end until it fits with the ellipsis. The text of the first two lines
    // stays untouched.
    QString rest = m_text.mid(last.textStart());
    const QFontMetricsF metrics(textFont());
    const QString ellipsis = QStringLiteral("…");
    while (!rest.isEmpty() && metrics.horizontalAdvance(rest + ellipsis) > textWidth) rest.chop(1);
    return place(m_text.left(last.textStart()) + rest + ellipsis).first;
  }

  AiExpandBtn* m_button;
  QString m_text;
  bool m_expanded = false;
};

}  // namespace

// The click is reported before the empty check, so pressing copy with nothing to copy still counts
// but leaves the clipboard alone.
void copySectionText(const Stat& stat, const std::string& text) {
  videoStat().report(stat, videoQueries().statBizArgs());
  if (text.empty()) return;
  tulo::spawn(copyAndToast(QString::fromStdString(text)));
}

// --- Header ------------------------------------------------------------------

AiSectionHeader::AiSectionHeader(QString icon, QString title, QWidget* parent)
    : QWidget(parent), m_title(new UIVideoAITaskTitleBar(std::move(icon), std::move(title), this)) {
  setFixedHeight(UIVideoAITaskTitleBar::kHeight);
}

AiSectionHeader::AiSectionHeader(QWidget* lead, QWidget* parent) : QWidget(parent), m_title(lead) {
  m_title->setParent(this);
  setFixedHeight(UIVideoAITaskTitleBar::kHeight);
}

void AiSectionHeader::setPinned(bool pinned) {
  if (pinned == m_pinned) return;
  m_pinned = pinned;
  update();
}

// Takes over the given buttons and deletes the previous ones at once, so pointers to old buttons
// die with this call and a current button must not be passed in again.
void AiSectionHeader::setButtons(std::vector<QWidget*> buttons) {
  for (QWidget* button : m_buttons) delete button;
  m_buttons = std::move(buttons);
  for (QWidget* button : m_buttons) {
    button->setParent(this);
    // A child added to a parent that is already visible stays hidden until shown.
    button->show();
  }
  placeButtons();
}

QSize AiSectionHeader::sizeHint() const {
  return {ai_views::kSectionWidth, UIVideoAITaskTitleBar::kHeight};
}

void AiSectionHeader::paintEvent(QPaintEvent*) {
  if (!m_pinned) return;
  QPainter(this).fillRect(rect(), ai_views::kPinnedHeader);
}

void AiSectionHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_title->setGeometry(ai_views::kSectionInset, 0, width() - 2 * ai_views::kSectionInset,
                       UIVideoAITaskTitleBar::kHeight);
  placeButtons();
}

// Places the buttons from the right edge leftwards, starting with the last one, so the list order
// reads left to right. With the edge at 400 and two 50 px buttons, the last starts at 350 and the
// first at 350 - 6 - 50 = 294.
void AiSectionHeader::placeButtons() {
  int right = width() - ai_views::kSectionInset;
  for (auto it = m_buttons.rbegin(); it != m_buttons.rend(); ++it) {
    QWidget* button = *it;
    const QSize size = button->size().isEmpty() ? button->sizeHint() : button->size();
    right -= size.width();
    button->setGeometry(right, kButtonsTop, size.width(), size.height());
    right -= kButtonGap;
  }
}

QWidget* buildCopyButton(std::function<void()> onCopy) {
  auto* label = new AiTextButton(QString::fromUtf8(kCopy),
                                 [onCopy = std::move(onCopy)] { CommonUtil::debounce(onCopy); });
  auto* wrapper = new AiDocHoverWrapper(label);
  wrapper->setObjectName("copy");
  // A fresh widget has a non-empty default size, which placeButtons would prefer over the hint, so
  // the wrapper is given the label's size here.
  wrapper->resize(label->sizeHint());
  return wrapper;
}

// --- Full text ---------------------------------------------------------------

UIVideoAIFullText::UIVideoAIFullText(std::shared_ptr<const ai::VMFullText> vm,
                                     BlockScrollView* scrollController,
                                     std::function<void(bool, double)> onPinChange,
                                     DocPanelKey docPanelKey, QWidget* parent)
    : QWidget(parent),
      m_scrollController(scrollController),
      m_onPinChange(std::move(onPinChange)),
      m_docPanelKey(std::move(docPanelKey)),
      m_header(new AiSectionHeader(ai_views::kAssets + "ai_summary_abstract.png",
                                   QString::fromUtf8(kFullTextTitle), this)),
      m_box(new SectionBox) {
  insetColumn(this)->addWidget(m_box);
  setVm(std::move(vm));
}

// This widget serves as the block's body and the callback holds a bare this, so the section has to
// outlive the block's use of it.
BlockScrollView::Block UIVideoAIFullText::block(std::string key) {
  return {std::move(key), m_header, this,
          [this](bool pinned, double offset) { onHeaderPin(pinned, offset); }};
}

void UIVideoAIFullText::setVm(std::shared_ptr<const ai::VMFullText> vm) {
  m_vm = std::move(vm);
  std::shared_ptr<ai::AITask> task = m_vm ? m_vm->task : nullptr;
  m_box->build(task, [this] {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DocPanel(m_docPanelKey, m_scrollController.data()));
    auto* divider = new QWidget;
    divider->setFixedSize(ai_views::kContentWidth, 1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, look::kVeilWindow);
    divider->setPalette(palette);
    column->addWidget(divider);
    content->setFixedWidth(ai_views::kContentWidth);
    return content;
  });
  rebuildHeader();
  update();
}

void UIVideoAIFullText::onHeaderPin(bool pinned, double offset) {
  m_pinned = pinned;
  m_headerOffset = offset;
  rebuildHeader();
}

void UIVideoAIFullText::rebuildHeader() {
  // Also runs after setVm, so the listener can be told the stored pin state again although it has
  // not changed.
  if (m_onPinChange) m_onPinChange(m_pinned, m_headerOffset);
  m_header->setPinned(m_pinned);
  std::vector<QWidget*> buttons;
  if (m_vm && m_vm->task && m_vm->task->status == AITaskStatus::success) {
    // The guarded pointer turns a click callback that outlives the section into a no-op.
    buttons.push_back(buildCopyButton([self = QPointer(this)] {
      if (self) self->copy();
    }));
    buttons.push_back(buildDocExportEntry());
  }
  m_header->setButtons(std::move(buttons));
}

void UIVideoAIFullText::copy() {
  // Read at click time, so the copy follows the current view model rather than the one the button
  // was built for.
  const std::string text = m_vm && m_vm->task ? m_vm->task->data.fullText() : std::string();
  copySectionText(ai::AISummaryStat::clickAsrCopy, text);
}

void UIVideoAIFullText::paintEvent(QPaintEvent*) {
  paintSectionBackground(*this, *m_box);
}

// --- Abstract ----------------------------------------------------------------

UIVideoAIFullTextAbstract::UIVideoAIFullTextAbstract(
    std::shared_ptr<const ai::VMFullTextAbstract> vm, QWidget* parent)
    : QWidget(parent),
      m_header(new AiSectionHeader(ai_views::kAssets + "ai_summary_all.png",
                                   QString::fromUtf8(kAbstractTitle), this)),
      m_box(new SectionBox) {
  insetColumn(this)->addWidget(m_box);
  setVm(std::move(vm));
}

BlockScrollView::Block UIVideoAIFullTextAbstract::block(std::string key) {
  return {std::move(key), m_header, this, [this](bool pinned, double) { onHeaderPin(pinned); }};
}

// Gives an empty text without a task, which copySectionText then treats as nothing to copy.
std::string UIVideoAIFullTextAbstract::text() const {
  return m_vm && m_vm->task ? m_vm->task->data.paragraphSummary : std::string();
}

void UIVideoAIFullTextAbstract::setVm(std::shared_ptr<const ai::VMFullTextAbstract> vm) {
  m_vm = std::move(vm);
  std::shared_ptr<ai::AITask> task = m_vm ? m_vm->task : nullptr;
  m_box->build(task, [this] {
    auto* content = new AbstractContent([this](bool expand) { onExpand(expand); });
    // The expansion state lives in the section, so newly built content starts as the user left the
    // previous one.
    content->setExpanded(m_isExpand);
    m_content = content;
    return content;
  });
  // Set outside the builder, so existing content gets the new text even when the box did not build
  // it afresh.
  if (auto* content = dynamic_cast<AbstractContent*>(m_content.data()))
    content->setText(QString::fromStdString(text()));
  rebuildHeader();
  update();
}

// Null while there is no abstract content, so callers must check.
AiExpandBtn* UIVideoAIFullTextAbstract::expandButton() const {
  auto* content = dynamic_cast<AbstractContent*>(m_content.data());
  return content ? content->button() : nullptr;
}

void UIVideoAIFullTextAbstract::onExpand(bool expand) {
  JsonMap args = videoQueries().statBizArgs();
  // Names the action from the state before the click: collapsed reports unfold. It has to be read
  // before m_isExpand changes below.
  args[kClickPos] = m_isExpand ? kFold : kUnfold;
  videoStat().report(ai::AISummaryStat::clickAbstractMore, std::move(args));
  m_isExpand = expand;
  if (auto* content = dynamic_cast<AbstractContent*>(m_content.data()))
    content->setExpanded(m_isExpand);
}

void UIVideoAIFullTextAbstract::onHeaderPin(bool pinned) {
  m_header->setPinned(pinned);
  rebuildHeader();
}

void UIVideoAIFullTextAbstract::rebuildHeader() {
  std::vector<QWidget*> buttons;
  if (m_vm && m_vm->task && m_vm->task->status == AITaskStatus::success)
    buttons.push_back(buildCopyButton([self = QPointer(this)] {
      if (self) self->copy();
    }));
  m_header->setButtons(std::move(buttons));
}

void UIVideoAIFullTextAbstract::copy() {
  copySectionText(ai::AISummaryStat::clickAbstractCopy, text());
}

void UIVideoAIFullTextAbstract::paintEvent(QPaintEvent*) {
  paintSectionBackground(*this, *m_box);
}

}  // namespace vorna
