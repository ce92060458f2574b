/*
 * Draws a tab bar and a fold entry whose positions are worked out by hand instead of by a layout.
 * place() sets the tabs' geometry from their label widths, and paintEvent reads that geometry back
 * for the labels, underline and separator. The fold entry's size and painting share the same
 * insets, so they must change together.
 */
#include "vorna_video_paly/biz/ai/ai_section_tabs.h"

#include <QFontMetrics>
#include <QPainter>

#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/component/look.h"

namespace vorna::internal {
namespace {

constexpr char kExpand[] = "展开";
constexpr char kCollapse[] = "收起";

}  // namespace

// --- Tab bar -----------------------------------------------------------------

SectionTabBar::SectionTabBar(std::function<void(const QString&)> onTap) {
  for (const char* label :
       {UIVideoAISectionSummary::kSectionTab, UIVideoAISectionSummary::kMindTab}) {
    const QString text = QString::fromUtf8(label);
    auto* tab = new TapTarget<QWidget>([onTap, text] { onTap(text); }, this);
    // The name is what place() measures, paintEvent draws and tab() looks up, so it has to be set
    // before place() runs.
    tab->setObjectName(text);
    m_tabs.push_back(tab);
  }
  // The font must be set before place(), because the tab widths are measured in it.
  setFont(look::font(15, QFont::Medium));
  place();
}

QWidget* SectionTabBar::tab(const QString& label) const {
  for (QWidget* tab : m_tabs)
    if (tab->objectName() == label) return tab;
  return nullptr;
}

// Changes the look alone and doesn't call the tap callback. An unknown label leaves both tabs
// dimmed.
void SectionTabBar::setSelected(const QString& label) {
  m_selected = label;
  update();
}

void SectionTabBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The tabs are as high as the bar, so a new height has to be passed on to them.
  place();
}

void SectionTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  for (std::size_t i = 0; i < m_tabs.size(); ++i) {
    const QRect area = m_tabs[i]->geometry();
    const bool selected = m_tabs[i]->objectName() == m_selected;
    // Set for each tab, since drawing the underline leaves the painter without a pen.
    painter.setPen(selected ? ai_section::kBright : ai_section::kDim);
    painter.drawText(area, Qt::AlignCenter, m_tabs[i]->objectName());
    if (selected) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ai_section::kAccent);
      painter.drawRoundedRect(
          QRectF(area.center().x() - kBarWidth / 2.0, area.bottom() - 5, kBarWidth, 3), 1.5, 1.5);
    }
    if (i + 1 < m_tabs.size()) {
      const int x = area.right() + kGap;
      // Starts 6 px above the middle and is 12 px high: in a bar 40 px high it covers rows 14 to
      // 25.
      painter.fillRect(QRect(x, height() / 2 - 6, 1, 12), ai_section::kThinLine);
    }
  }
}

// Uses no layout, so it must run again whenever the font, the labels or the height change.
void SectionTabBar::place() {
  const QFontMetrics metrics(font());
  int x = 0;
  for (QWidget* tab : m_tabs) {
    const int width = metrics.horizontalAdvance(tab->objectName());
    tab->setGeometry(x, 0, width, height());
    // Leaves a gap on both sides plus 1 px for the separator that paintEvent draws between the
    // tabs.
    x += width + 2 * kGap + 1;
  }
}

// --- Fold entry --------------------------------------------------------------

SectionFoldEntry::SectionFoldEntry(std::function<void()> onTap)
    : HoverTapTarget(std::move(onTap)),
      m_arrow(ai_section::icon("ai_summary_expand_arrow.svg", kArrow, ai_section::kBright)) {
  setObjectName("fold");
  setFont(look::font(12));
  resize(sizeHint());
  setAccessibleName(label());
}

void SectionFoldEntry::setFold(bool fold) {
  m_fold = fold;
  // The accessible name follows the painted label, so both switch together.
  setAccessibleName(label());
  update();
}

QString SectionFoldEntry::label() const {
  return QString::fromUtf8(m_fold ? kExpand : kCollapse);
}

QSize SectionFoldEntry::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 14 px are the 6 px left inset, 2 px between text and arrow, and the 6 px right inset used
  // in paintEvent. The expand label is measured in both states, so folding doesn't change the
  // width.
  return {metrics.horizontalAdvance(QString::fromUtf8(kExpand)) + kArrow + 14, kHeight};
}

void SectionFoldEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(hovered() ? 1.0 : 0.65);
  painter.setFont(font());
  painter.setPen(ai_section::kBright);
  // With the width from sizeHint, the text box comes out exactly as wide as the measured expand
  // label.
  const int textRight = width() - 6 - kArrow - 2;
  painter.drawText(QRect(6, 0, textRight - 6, height()), Qt::AlignVCenter | Qt::AlignRight,
                   label());
  // Moves the origin to the arrow's centre, so the rotation turns the arrow on the spot. It comes
  // after the text, which needs the widget's own coordinates.
  painter.translate(width() - 6 - kArrow / 2.0, height() / 2.0);
  if (!m_fold) painter.rotate(180);
  painter.drawImage(QPointF(-kArrow / 2.0, -kArrow / 2.0), m_arrow);
}

}  // namespace vorna::internal
