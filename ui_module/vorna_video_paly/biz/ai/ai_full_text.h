#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/biz/document/doc_panel.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"

namespace vorna {

class AiExpandBtn;
class SectionBox;
struct Stat;
class UIVideoAITaskTitleBar;

// The sticky header of an AI section: the title bar and, 13 px from the top
// and flush right, the section's buttons; dark while pinned. UI event loop
// only.
class AiSectionHeader : public QWidget {
 public:
  static constexpr int kButtonsTop = 13;

  AiSectionHeader(QString icon, QString title, QWidget* parent = nullptr);
  // A header whose left part is `lead` (a tab bar, say) instead of the title.
  explicit AiSectionHeader(QWidget* lead, QWidget* parent = nullptr);

  bool pinned() const { return m_pinned; }
  void setPinned(bool pinned);
  // Replaces the button row (left to right, 6 px apart); empty for none.
  void setButtons(std::vector<QWidget*> buttons);
  const std::vector<QWidget*>& buttons() const { return m_buttons; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeButtons();

  QWidget* m_title;
  std::vector<QWidget*> m_buttons;
  bool m_pinned = false;
};

// The copy button of a section: "复制" on a hover surface; a tap copies,
// debounced on the module's one debounce timer.
QWidget* buildCopyButton(std::function<void()> onCopy);
// The copy step of a section: reports `stat`, then puts a non-empty text on
// the clipboard and confirms with the strong toast "已复制到剪贴板".
void copySectionText(const Stat& stat, const std::string& text);

// The full-text section of the AI tab: the sticky header "文稿原文" with the
// copy button and the export entry once the task succeeded, over the section
// box that holds the transcript panel. Every header rebuild (its pinned
// state changed, or the section was rebuilt) tells `onPinChange` the pinned
// state and the block's top offset. Added to the tab's scroll view as one
// block (`block`). UI event loop only.
class UIVideoAIFullText : public QWidget {
 public:
  UIVideoAIFullText(std::shared_ptr<const ai::VMFullText> vm, BlockScrollView* scrollController,
                    std::function<void(bool, double)> onPinChange, DocPanelKey docPanelKey,
                    QWidget* parent = nullptr);

  // The block of this section under `key`; the view takes the header and
  // this body.
  BlockScrollView::Block block(std::string key);
  // A rebuild with the view model of the moment.
  void setVm(std::shared_ptr<const ai::VMFullText> vm);

  AiSectionHeader* header() const { return m_header; }
  SectionBox* box() const { return m_box; }
  // The copy of the transcript (the debounced step of the copy button).
  void copy();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onHeaderPin(bool pinned, double offset);
  void rebuildHeader();

  std::shared_ptr<const ai::VMFullText> m_vm;
  QPointer<BlockScrollView> m_scrollController;
  std::function<void(bool, double)> m_onPinChange;
  DocPanelKey m_docPanelKey;
  AiSectionHeader* m_header;
  SectionBox* m_box;
  bool m_pinned = false;
  double m_headerOffset = 0;
};

// The abstract section of the AI tab: the sticky header "全文摘要" with the
// copy button once the task succeeded, over the section box that holds the
// abstract, collapsed to three lines until expanded. UI event loop only.
class UIVideoAIFullTextAbstract : public QWidget {
 public:
  explicit UIVideoAIFullTextAbstract(std::shared_ptr<const ai::VMFullTextAbstract> vm,
                                     QWidget* parent = nullptr);

  BlockScrollView::Block block(std::string key);
  void setVm(std::shared_ptr<const ai::VMFullTextAbstract> vm);

  AiSectionHeader* header() const { return m_header; }
  SectionBox* box() const { return m_box; }
  bool isExpand() const { return m_isExpand; }
  // The expand button of the shown abstract; null while none is shown.
  AiExpandBtn* expandButton() const;
  void copy();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onHeaderPin(bool pinned);
  void rebuildHeader();
  void onExpand(bool expand);
  std::string text() const;

  std::shared_ptr<const ai::VMFullTextAbstract> m_vm;
  AiSectionHeader* m_header;
  SectionBox* m_box;
  QPointer<QWidget> m_content;
  bool m_isExpand = false;
};

}  // namespace vorna
