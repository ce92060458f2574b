/*
 * Shows the chapter rows in a column, with a fading strip as the last item while the list is cut
 * short. The owner passes sections, fold flag and open indices to setRows, which reuses existing
 * rows by position, deletes surplus ones and adds missing ones. A row reports its own folding
 * through the callback given to the constructor, and the list keeps no record of it.
 */
#include "vorna_video_paly/biz/ai/ai_section_list.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"

namespace vorna::internal {

// --- Fold footer -------------------------------------------------------------

FoldFooter::FoldFooter() {
  setObjectName("foldFooter");
  setFixedHeight(UIVideoAISectionSummary::kFooterHeight);
}

void FoldFooter::mousePressEvent(QMouseEvent* event) {
  // Accepting the event keeps Qt from passing the click on to the parent widgets.
  event->accept();
}

void FoldFooter::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}

void FoldFooter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fade(0, 0, 0, height());
  QColor top = ai_section::kCard;
  // The doubled alpha has to stay within 255, so the card colour's own alpha may be at most 127.
  top.setAlpha(ai_section::kCard.alpha() * 2);
  QColor end = ai_section::kCard;
  end.setAlpha(0);
  fade.setColorAt(0, top);
  fade.setColorAt(1, end);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fade);
  // Reaches 8 px below the strip, more than the 6 px radius, so the lower rounded corners are
  // clipped away and the bottom edge is square.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 8), 6, 6);
}

// --- List --------------------------------------------------------------------

SectionList::SectionList(UISectionSummaryTile::OnFold onFold) : m_onFold(std::move(onFold)) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  m_column->setSpacing(kPadding);
  m_footer = new FoldFooter;
  m_column->addWidget(m_footer);
  m_footer->hide();
}

void SectionList::setRows(const std::vector<ai::AISectionSummary>& sections, bool isFold,
                          const std::set<int>& expanded) {
  // Three sections or fewer are never cut: 5 sections show 3 rows when folded and 5 when unfolded,
  // and 3 show 3 either way.
  const int n = static_cast<int>(sections.size());
  const bool cut = n > UIVideoAISectionSummary::kFoldedRows && isFold;
  const int shown = cut ? UIVideoAISectionSummary::kFoldedRows : n;
  // Rows are deleted at once, so this must not run from inside a row's own event handler.
  while (static_cast<int>(m_rows.size()) > shown) {
    delete m_rows.back();
    m_rows.pop_back();
  }
  for (int i = 0; i < shown; ++i) {
    const bool fold = !expanded.contains(i);
    if (i < static_cast<int>(m_rows.size())) {
      m_rows[i]->setInput(sections[i], fold);
      continue;
    }
    auto* row = new UISectionSummaryTile(i, sections[i], fold, m_onFold);
    // Inserting at i keeps the footer behind the rows and the row's fixed index equal to its
    // position.
    m_column->insertWidget(i, row);
    m_rows.push_back(row);
  }
  m_footer->setVisible(cut);
  updateGeometry();
}

QWidget* SectionList::footer() const {
  return m_footer->isVisibleTo(this) ? m_footer : nullptr;
}

QSize SectionList::sizeHint() const {
  return {ai_views::kContentWidth, heightForWidth(ai_views::kContentWidth)};
}

}  // namespace vorna::internal
