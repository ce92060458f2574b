/*
 * Draws the tab labels with their underline and separator, and the entry that folds the list. The
 * tabs are child widgets placed by a row layout, and the bar paints from their geometry, so
 * painting and click areas agree. Taps go out through callbacks; the look changes when the owner
 * answers with setSelected or setFold.
 */
#include "vorna_video_paly/biz/ai/ai_section_summary_tab.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_layout.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/component/look.h"

namespace vorna::internal {
namespace {

constexpr char kExpand[] = "展开";
constexpr char kCollapse[] = "收起";

namespace layout = ai_section_layout;

}  // namespace

// --- Tab bar -----------------------------------------------------------------

AiSectionSummaryTab::AiSectionSummaryTab(std::function<void(const QString&)> onTap) {
  // Must come before the metrics below, which measure the labels in this font; paintEvent draws
  // with the same one.
  setFont(look::font(15, QFont::Medium));
  // The tabs, as wide as their labels, from the left; the separators are
  // painted in the spacing between them.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The spacing is 12 + 1 + 12 = 25 px, which leaves room for the painted separator.
  row->setSpacing(layout::kTabSpacing);
  const QFontMetrics metrics(font());
  for (const char* label :
       {UIVideoAISectionSummary::kSectionTab, UIVideoAISectionSummary::kMindTab}) {
    const QString text = QString::fromUtf8(label);
    auto* tab = new TapButton([onTap, text] { onTap(text); }, this);
    // The object name serves as the key for tab(), as the painted label and as the value compared
    // with the selection, so it must stay equal to the label passed to onTap.
    tab->setObjectName(text);
    tab->setShownText(text);
    tab->setFixedWidth(metrics.horizontalAdvance(text));
    row->addWidget(tab);
    m_tabs.push_back(tab);
  }
  // Takes up the spare width, so the tabs stay together at the left.
  row->addStretch();
}

QWidget* AiSectionSummaryTab::tab(const QString& label) const {
  for (QWidget* tab : m_tabs)
    if (tab->objectName() == label) return tab;
  return nullptr;
}

void AiSectionSummaryTab::setSelected(const QString& label) {
  // Calls no callback, so the owner can set it from its tap handler without a loop. A label that
  // matches no tab leaves both dimmed.
  m_selected = label;
  update();
}

void AiSectionSummaryTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    const QRect area = m_tabs[i]->geometry();
    const bool selected = m_tabs[i]->objectName() == m_selected;
    // The pen is set anew on each pass because the selected tab leaves it at NoPen.
    painter.setPen(selected ? ai_section::kBright : ai_section::kDim);
    painter.drawText(area, Qt::AlignCenter, m_tabs[i]->objectName());
    if (selected) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ai_section::kAccent);
      painter.drawRoundedRect(layout::tabUnderline(area), layout::kTabBarHeight / 2.0,
                              layout::kTabBarHeight / 2.0);
    }
    // Skipped after the last tab, so two tabs get one separator.
    if (i + 1 < m_tabs.size()) {
      painter.fillRect(layout::tabSeparator(area, height()), ai_section::kThinLine);
    }
  }
}

// --- Fold entry --------------------------------------------------------------

SectionFoldEntry::SectionFoldEntry(std::function<void()> onTap)
    : TapButton(std::move(onTap)),
      m_arrow(ai_section::icon("ai_summary_expand_arrow.svg", layout::kFoldArrow,
                               ai_section::kBright)) {
  setObjectName("fold");
  setFont(look::font(12));
  // sizeHint measures the font, so the font has to be set first.
  resize(sizeHint());
  setShownText(label());
}

void SectionFoldEntry::setFold(bool fold) {
  m_fold = fold;
  setShownText(label());
  update();
}

QString SectionFoldEntry::label() const {
  return QString::fromUtf8(m_fold ? kExpand : kCollapse);
}

QSize SectionFoldEntry::sizeHint() const {
  // Measures the expand label whatever the state, so the entry keeps its width when the label
  // changes.
  return layout::foldEntrySize(QFontMetrics(font()).horizontalAdvance(QString::fromUtf8(kExpand)));
}

void SectionFoldEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(hovered() ? 1.0 : 0.65);
  painter.setFont(font());
  painter.setPen(ai_section::kBright);
  painter.drawText(layout::foldTextRect(size()), Qt::AlignVCenter | Qt::AlignRight, label());
  // With the origin at the arrow's centre, the half turn keeps the arrow in place. The text has to
  // be drawn before this, in untransformed coordinates.
  painter.translate(layout::foldArrowCentre(size()));
  if (!m_fold) painter.rotate(180);
  painter.drawImage(QPointF(-layout::kFoldArrow / 2.0, -layout::kFoldArrow / 2.0), m_arrow);
}

}  // namespace vorna::internal
