#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"

namespace vorna {

class AiSectionHeader;
class AiSectionLoading;
class ImageEditToolItem;
class SectionBox;
class UISectionSummaryTile;
namespace internal {
class SectionTabBar;
class SectionFoldEntry;
class SectionList;
class PictureTextButton;

// The mind map of the chapter block: the picture 322 × 197, cropped to fill
// with rounded corners, fetched through the picture cache with the
// cloud-drive headers, and over its top-right corner the tools "复制图片",
// "全屏查看" and "下载". A double click opens the full-window viewer. While
// the picture loads, and after it failed, a placeholder takes its place; the
// tools stay.
class MindMapView : public QWidget {
 public:
  enum class Phase { loading, loaded, failed };
  static constexpr int kWidth = 322;
  static constexpr int kHeight = 197;
  static constexpr int kCorner = 8;
  static constexpr int kToolInset = 10;
  static constexpr int kToolGap = 6;

  explicit MindMapView(ai::AISummaryXMind mind, QWidget* parent = nullptr);

  Phase phase() const { return m_phase; }
  const ai::AISummaryXMind& mind() const { return m_mind; }
  ImageEditToolItem* copyTool() const { return m_copy; }
  ImageEditToolItem* fullScreenTool() const { return m_full; }
  QWidget* downloadButton() const;
  // A new map; its picture is fetched again when its address changed.
  void setMind(ai::AISummaryXMind mind);

  // The tools' clicks.
  void copy();
  void fullScreen();
  void download();
  void openPreview();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> load(QPointer<MindMapView> self, int generation, QString url);
  void setPhase(Phase phase);

  ai::AISummaryXMind m_mind;
  int m_generation = 0;
  Phase m_phase = Phase::loading;
  QImage m_picture;
  QImage m_failIcon;
  AiSectionLoading* m_loading = nullptr;
  ImageEditToolItem* m_copy;
  ImageEditToolItem* m_full;
  PictureTextButton* m_download;
};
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
  internal::SectionTabBar* m_tabs;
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

// One row of the section list: the play icon, the start time, the headline
// and the arrow; while open, the summary under a thin line. A click seeks the
// video to the section's start; the arrow opens or closes the row.
class UISectionSummaryTile : public QWidget {
 public:
  using OnFold = std::function<void(bool fold, int index)>;
  static constexpr int kMinHeight = 48;

  UISectionSummaryTile(int index, ai::AISectionSummary section, bool fold, OnFold onFold,
                       QWidget* parent = nullptr);

  int index() const { return m_index; }
  const ai::AISectionSummary& section() const { return m_section; }
  bool fold() const { return m_fold; }
  // A new input: the row takes the fold flag again.
  void setInput(ai::AISectionSummary section, bool fold);
  bool hovered() const { return m_hovered; }
  bool arrowHovered() const { return m_arrowHovered; }

  // Where the parts lie, in row coordinates.
  QRect timeRect() const;
  QRect arrowRect() const;
  QRect summaryRect() const;  // empty while folded

  // The arrow's click: report, flip, tell the list.
  void toggle();
  // Seeks to the section start, toasts the time and reports `clickPos`.
  void seek(const char* clickPos);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The headline's lines (one while folded, up to two while open) and the
  // summary's lines at a row width.
  QStringList headlineLines(int width) const;
  QStringList summaryLines(int width) const;

  int m_index;
  ai::AISectionSummary m_section;
  bool m_fold;
  OnFold m_onFold;
  QImage m_play;
  QImage m_playHover;
  QImage m_arrow;
  bool m_hovered = false;
  bool m_arrowHovered = false;
};

}  // namespace vorna
