#pragma once

#include <QWidget>
#include <set>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_section_tile.h"
#include "vorna_video_paly/biz/ai/ai_summary_model.h"

class QVBoxLayout;

namespace vorna::internal {

// The strip under a folded list that fades the list out; it takes clicks
// and does nothing with them. UI event loop only.
class FoldFooter : public QWidget {
 public:
  FoldFooter();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// The rows of the section list and the fold footer. UI event loop only.
class SectionList : public QWidget {
 public:
  static constexpr int kPadding = ai_section_layout::kListPadding;

  explicit SectionList(UISectionSummaryTile::OnFold onFold);

  // Shows the rows the fold rule leaves of `sections`.
  void setRows(const std::vector<ai::AISectionSummary>& sections, bool isFold,
               const std::set<int>& expanded);
  const std::vector<UISectionSummaryTile*>& rows() const { return m_rows; }
  QWidget* footer() const;
  QSize sizeHint() const override;

 private:
  UISectionSummaryTile::OnFold m_onFold;
  QVBoxLayout* m_column;
  std::vector<UISectionSummaryTile*> m_rows;
  FoldFooter* m_footer;
};

}  // namespace vorna::internal
