#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_mind_map.h"
#include "vorna_video_paly/biz/ai/ai_section_tile.h"
#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"

namespace vorna {

class AiSectionHeader;
class SectionBox;
namespace internal {
class AiSectionSummaryTab;
class SectionFoldEntry;
class SectionList;
}  // namespace internal

// The chapter block of the AI tab: a header pinned at the top of the tab's
// scroll view with the tabs "分段总结" and "思维导图" (and, on the section
// tab, the copy and fold entries), over the section list or the mind map.
// The block keeps its fold state, tab and open rows for its whole life; a
// new block starts afresh. UI event loop only.
class UIVideoAISectionSummary : public QWidget {
 public:
  // Called after a fold change (with the new fold flag and false) and before
  // a tab switch (with the fold flag and true); the page answers by jumping
  // so that the block's top edge is at the top of the viewport.
  using OnJump = std::function<void(bool isFold, bool byTab)>;

  static constexpr char kSectionTab[] = "分段总结";
  static constexpr char kMindTab[] = "思维导图";
  // Sections shown while the list is folded.
  static constexpr int kFoldedRows = 3;
  static constexpr int kFooterHeight = 32;

  UIVideoAISectionSummary(std::shared_ptr<const ai::VMSectionSummary> vm, OnJump onJump,
                          QWidget* parent = nullptr);
  ~UIVideoAISectionSummary() override;

  // The block of this section under `key`: the scroll view takes the pinned
  // header and this body, and tells the header when it pins.
  BlockScrollView::Block block(std::string key);
  // A rebuild with the view model of the moment; the fold state, tab and
  // open rows stay.
  void setVm(std::shared_ptr<const ai::VMSectionSummary> vm);
  const std::shared_ptr<const ai::VMSectionSummary>& vm() const { return m_vm; }

  bool isFold() const { return m_isFold; }
  QString currentTab() const { return m_tab; }
  bool isSection() const;
  const std::set<int>& expanded() const { return m_expanded; }

  // What a click on a tab, the fold entry or the copy entry does (the copy
  // entry debounces before it calls `copy`).
  void selectTab(const QString& label);
  void toggleFold();
  void copy();
  // The text the copy puts on the clipboard.
  std::string copyText() const;

  // The parts, for the page and for checks.
  QWidget* header() const;
  bool pinned() const;
  QWidget* tabButton(const QString& label) const;
  QWidget* copyEntry() const;
  QWidget* foldEntry() const;
  // The rows shown, in order; the fade strip below them (null when none).
  std::vector<UISectionSummaryTile*> rows() const;
  QWidget* foldFooter() const;
  // The box of the selected tab.
  SectionBox* box() const;
  internal::MindMapView* mindView() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildBody();
  void rebuildHeader();
  void onRowFold(bool fold, int index);
  const std::vector<ai::AISectionSummary>* sections() const;

  std::shared_ptr<const ai::VMSectionSummary> m_vm;
  OnJump m_onJump;
  internal::AiSectionSummaryTab* m_tabs;
  AiSectionHeader* m_header;
  QWidget* m_copyEntry;
  internal::SectionFoldEntry* m_foldEntry;
  SectionBox* m_sectionBox;
  SectionBox* m_mindBox;
  QPointer<internal::SectionList> m_list;
  QPointer<internal::MindMapView> m_mind;
  bool m_isFold = true;
  QString m_tab = QString::fromUtf8(kSectionTab);
  std::set<int> m_expanded;
};

}  // namespace vorna
