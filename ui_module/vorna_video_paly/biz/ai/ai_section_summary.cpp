/*
 * Ties the header, the section list and the mind map to one state: view model, selected tab, fold
 * flag and set of open rows. User actions and setVm change that state and then call rebuildHeader
 * and rebuildBody, which bring the widgets in line with it. The list and the mind map are made on
 * demand by builders given to the two boxes, so the pointers to them can be null and are checked
 * before use. Row folding runs the other way: the row changes itself first and the block just
 * records it.
 */
#include "vorna_video_paly/biz/ai/ai_section_summary.h"

#include <QPainter>
#include <QVBoxLayout>

#include "vorna_video_paly/biz/ai/ai_full_text.h"
#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_list.h"
#include "vorna_video_paly/biz/ai/ai_section_summary_tab.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

using ai::AISectionSummary;
using ai::AITaskStatus;

}  // namespace

UIVideoAISectionSummary::UIVideoAISectionSummary(std::shared_ptr<const ai::VMSectionSummary> vm,
                                                 OnJump onJump, QWidget* parent)
    : QWidget(parent),
      m_vm(std::move(vm)),
      m_onJump(std::move(onJump)),
      m_tabs(new internal::AiSectionSummaryTab([this](const QString& label) { selectTab(label); })),
      m_header(new AiSectionHeader(m_tabs, this)),
      m_copyEntry(buildCopyButton([self = QPointer(this)] {
        // The QPointer turns null when the block is destroyed, so a late call does nothing.
        if (self) self->copy();
      })),
      m_foldEntry(new internal::SectionFoldEntry([this] { toggleFold(); })),
      m_sectionBox(new SectionBox),
      m_mindBox(new SectionBox) {
  m_sectionBox->setObjectName("sectionBox");
  m_mindBox->setObjectName("mindBox");
  m_header->setButtons({m_copyEntry, m_foldEntry});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(ai_views::kSectionInset, 0, ai_views::kSectionInset, 0);
  column->setSpacing(0);
  column->addWidget(m_sectionBox);
  column->addWidget(m_mindBox);
  m_mindBox->hide();
  rebuildHeader();
  rebuildBody();
}

UIVideoAISectionSummary::~UIVideoAISectionSummary() = default;

BlockScrollView::Block UIVideoAISectionSummary::block(std::string key) {
  // The header isn't in the block's own column; it is handed over separately here, next to the
  // body, so that the scroll view can pin it.
  return {std::move(key), m_header, this,
          [header = m_header](bool pinned, double) { header->setPinned(pinned); }};
}

void UIVideoAISectionSummary::setVm(std::shared_ptr<const ai::VMSectionSummary> vm) {
  m_vm = std::move(vm);
  rebuildHeader();
  rebuildBody();
}

bool UIVideoAISectionSummary::isSection() const {
  return m_tab == QString::fromUtf8(kSectionTab);
}

// Points into the current view model, so the result must not be kept across setVm. Null means
// there is no model, which differs from an empty list.
const std::vector<AISectionSummary>* UIVideoAISectionSummary::sections() const {
  return m_vm && m_vm->model ? &m_vm->model->data : nullptr;
}

void UIVideoAISectionSummary::selectTab(const QString& label) {
  // The jump is requested while the old tab's body is still in place, the reverse of toggleFold.
  // Tapping the selected tab also jumps and rebuilds.
  if (m_onJump) m_onJump(m_isFold, true);
  m_tab = label;
  rebuildHeader();
  rebuildBody();
}

void UIVideoAISectionSummary::toggleFold() {
  m_isFold = !m_isFold;
  // Folding closes the open rows, while unfolding leaves them: a row opened among the first three
  // stays open when the rest appear.
  if (m_isFold) m_expanded.clear();
  ai_section::report(ai::AISummaryStat::clickSectionMore,
                     {{ai_section::kClickPos, m_isFold ? "fold" : "unfold"}});
  rebuildHeader();
  rebuildBody();
  // Comes after the rebuild, so the page is called once the rows already match the new fold flag.
  if (m_onJump) m_onJump(m_isFold, false);
}

// Covers the sections hidden by folding too. Start times are in milliseconds, so 65,000 is
// formatted as 65 seconds.
std::string UIVideoAISectionSummary::copyText() const {
  std::string text;
  if (const auto* list = sections()) {
    for (const AISectionSummary& section : *list) {
      text += TimeUtil::hms(section.start / 1000) + " - " + section.headline + "\n" +
              section.summary + "\n";
    }
  }
  return text;
}

void UIVideoAISectionSummary::copy() {
  copySectionText(ai::AISummaryStat::clickSectionCopy, copyText());
}

QWidget* UIVideoAISectionSummary::header() const {
  return m_header;
}

bool UIVideoAISectionSummary::pinned() const {
  return m_header->pinned();
}

QWidget* UIVideoAISectionSummary::tabButton(const QString& label) const {
  return m_tabs->tab(label);
}

QWidget* UIVideoAISectionSummary::copyEntry() const {
  // isVisibleTo leaves out whether the header itself is on screen, so the entry is found even
  // before the window is shown.
  return m_copyEntry->isVisibleTo(m_header) ? m_copyEntry : nullptr;
}

QWidget* UIVideoAISectionSummary::foldEntry() const {
  return m_foldEntry->isVisibleTo(m_header) ? m_foldEntry : nullptr;
}

std::vector<UISectionSummaryTile*> UIVideoAISectionSummary::rows() const {
  return isSection() && m_list ? m_list->rows() : std::vector<UISectionSummaryTile*>();
}

QWidget* UIVideoAISectionSummary::foldFooter() const {
  return isSection() && m_list ? m_list->footer() : nullptr;
}

SectionBox* UIVideoAISectionSummary::box() const {
  return isSection() ? m_sectionBox : m_mindBox;
}

internal::MindMapView* UIVideoAISectionSummary::mindView() const {
  return isSection() ? nullptr : m_mind.data();
}

void UIVideoAISectionSummary::rebuildHeader() {
  m_tabs->setSelected(m_tab);
  // Copy and fold need a finished list, so they're offered just on the section tab after the task
  // has succeeded.
  const bool entries =
      isSection() && m_vm && m_vm->model && m_vm->model->status == AITaskStatus::success;
  m_copyEntry->setVisible(entries);
  m_foldEntry->setVisible(entries);
  m_foldEntry->setFold(m_isFold);
}

void UIVideoAISectionSummary::rebuildBody() {
  const bool section = isSection();
  m_sectionBox->setVisible(section);
  m_mindBox->setVisible(!section);
  if (section) {
    m_sectionBox->build(m_vm ? m_vm->model : nullptr, [this]() -> QWidget* {
      // m_list is set inside the builder, because the box decides whether to call it.
      auto* list =
          new internal::SectionList([this](bool fold, int index) { onRowFold(fold, index); });
      m_list = list;
      return list;
    });
    static const std::vector<AISectionSummary> kNone;
    // Runs after build, so a new list and one kept from earlier both get the current sections,
    // fold flag and open rows.
    if (m_list) m_list->setRows(sections() ? *sections() : kNone, m_isFold, m_expanded);
  } else {
    std::shared_ptr<ai::AIMindTask> mind = m_vm ? m_vm->mind : nullptr;
    // The captured shared pointer keeps the task alive for as long as the box holds this builder.
    // Without a preview URL there is no picture to build.
    m_mindBox->build(mind, [this, mind]() -> QWidget* {
      if (mind->data.previewUrl.empty()) return nullptr;
      auto* view = new internal::MindMapView(mind->data);
      m_mind = view;
      return view;
    });
    if (m_mind && mind) m_mind->setMind(mind->data);
  }
  updateGeometry();
  update();
}

// No rebuild is needed, as the tile has already flipped itself. The set matters at the next
// setRows, and it holds positions, so new sections inherit the open state of their index.
void UIVideoAISectionSummary::onRowFold(bool fold, int index) {
  if (fold) {
    m_expanded.erase(index);
  } else {
    m_expanded.insert(index);
  }
}

void UIVideoAISectionSummary::paintEvent(QPaintEvent*) {
  const SectionBox* shown = box();
  // The mind map picture gets no background behind it, but other content in that box does.
  if (!shown->isVisible() || shown->height() == 0 || mindView()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ai_views::kSectionBackground);
  painter.drawRoundedRect(shown->geometry(), 8, 8);
}

}  // namespace vorna
