#include "vorna_video_paly/biz/ai/ai_section_summary.h"

#include <QPainter>
#include <QVBoxLayout>

#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"

namespace vorna {
namespace internal {

// The block's pinned header; dark while pinned.
class SectionSummaryHeader : public QWidget {
 public:
  static constexpr int kHeight = 46;

  explicit SectionSummaryHeader(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(kHeight);
  }
  bool pinned() const { return m_pinned; }
  void setPinned(bool pinned) {
    if (pinned == m_pinned) return;
    m_pinned = pinned;
    update();
  }
  QSize sizeHint() const override { return {ai_views::kSectionWidth, kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_pinned) QPainter(this).fillRect(rect(), ai_views::kPinnedHeader);
  }

 private:
  bool m_pinned = false;
};

class MindMapView : public QWidget {};

}  // namespace internal

UIVideoAISectionSummary::UIVideoAISectionSummary(std::shared_ptr<const ai::VMSectionSummary> vm,
                                                 OnJump onJump, QWidget* parent)
    : QWidget(parent),
      m_vm(std::move(vm)),
      m_onJump(std::move(onJump)),
      m_header(new internal::SectionSummaryHeader(this)),
      m_box(new SectionBox) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(ai_views::kSectionInset, 0, ai_views::kSectionInset, 0);
  column->addWidget(m_box);
}

UIVideoAISectionSummary::~UIVideoAISectionSummary() = default;

BlockScrollView::Block UIVideoAISectionSummary::block(std::string key) {
  return {std::move(key), m_header, this,
          [this](bool pinned, double) { m_header->setPinned(pinned); }};
}

void UIVideoAISectionSummary::setVm(std::shared_ptr<const ai::VMSectionSummary> vm) {
  m_vm = std::move(vm);
}

bool UIVideoAISectionSummary::isSection() const {
  return m_tab == QString::fromUtf8(kSectionTab);
}

void UIVideoAISectionSummary::selectTab(const QString& label) {
  if (m_onJump) m_onJump(m_isFold, true);
  m_tab = label;
}

void UIVideoAISectionSummary::toggleFold() {
  m_isFold = !m_isFold;
  if (m_isFold) m_expanded.clear();
  if (m_onJump) m_onJump(m_isFold, false);
}

void UIVideoAISectionSummary::copy() {}
std::string UIVideoAISectionSummary::copyText() const {
  return {};
}
QWidget* UIVideoAISectionSummary::header() const {
  return m_header;
}
bool UIVideoAISectionSummary::pinned() const {
  return m_header->pinned();
}
QWidget* UIVideoAISectionSummary::tabButton(const QString&) const {
  return nullptr;
}
QWidget* UIVideoAISectionSummary::copyEntry() const {
  return nullptr;
}
QWidget* UIVideoAISectionSummary::foldEntry() const {
  return nullptr;
}
std::vector<UISectionSummaryTile*> UIVideoAISectionSummary::rows() const {
  return {};
}
QWidget* UIVideoAISectionSummary::foldFooter() const {
  return nullptr;
}
internal::MindMapView* UIVideoAISectionSummary::mindView() const {
  return nullptr;
}
void UIVideoAISectionSummary::paintEvent(QPaintEvent*) {}
void UIVideoAISectionSummary::rebuildBody() {}
void UIVideoAISectionSummary::rebuildHeader() {}
void UIVideoAISectionSummary::onRowFold(bool, int) {}

UISectionSummaryTile::UISectionSummaryTile(int index, ai::AISectionSummary section, bool fold,
                                           OnFold onFold, QWidget* parent)
    : QWidget(parent),
      m_index(index),
      m_section(std::move(section)),
      m_fold(fold),
      m_onFold(std::move(onFold)) {}

void UISectionSummaryTile::setInput(ai::AISectionSummary section, bool fold) {
  m_section = std::move(section);
  m_fold = fold;
}
QRect UISectionSummaryTile::timeRect() const {
  return {};
}
QRect UISectionSummaryTile::arrowRect() const {
  return {};
}
QRect UISectionSummaryTile::summaryRect() const {
  return {};
}
void UISectionSummaryTile::toggle() {}
void UISectionSummaryTile::seek(const char*) {}
QSize UISectionSummaryTile::sizeHint() const {
  return {ai_views::kContentWidth, kMinHeight};
}
int UISectionSummaryTile::heightForWidth(int) const {
  return kMinHeight;
}
void UISectionSummaryTile::paintEvent(QPaintEvent*) {}
void UISectionSummaryTile::enterEvent(QEnterEvent*) {}
void UISectionSummaryTile::leaveEvent(QEvent*) {}
void UISectionSummaryTile::mouseMoveEvent(QMouseEvent*) {}
void UISectionSummaryTile::mouseReleaseEvent(QMouseEvent*) {}

}  // namespace vorna
