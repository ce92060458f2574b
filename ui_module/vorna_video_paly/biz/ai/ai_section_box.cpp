/*
 * Shows one AI task as a single child view: its content, a loading view, a failure view or
 * nothing. A build picks the view from the task's status, then showView swaps it in and places it.
 * The slot is the view's parent; when the view asks for a new size, the slot makes the box place
 * it again and announce its own changed size. Placeholder texts and heights come from a table
 * indexed by task type, and exposure reports carry the task's status.
 */
#include "vorna_video_paly/biz/ai/ai_section_box.h"

#include <QEvent>
#include <array>

#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/series/exposure_widget.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"

namespace vorna {
namespace internal {

// Holds the shown view of a section box and tells the box when that view
// asks for a new size.
class SectionSlot : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> onLayout;

 protected:
  bool event(QEvent* event) override {
    // Qt posts this event to a visible parent without a layout when a child calls updateGeometry,
    // so a size change of the shown view arrives here.
    if (event->type() == QEvent::LayoutRequest && onLayout) onLayout();
    return QWidget::event(event);
  }
};

}  // namespace internal

namespace {

using ai::AITask;
using ai::AITaskStatus;
using ai::AITaskType;

constexpr char kContentStatus[] = "content_status";
constexpr char kSectionNum[] = "section_num";

struct Placeholder {
  const char* loading;
  const char* notSupport;
  int height;
};

// By AITaskType: unknown, fullText, fullTextAbstract, sectionSummary, xmind.
constexpr std::array<Placeholder, 5> kPlaceholders{{
    {"", "", 94},
    {"文稿原文生成中，预计5-20分钟", "当前视频暂不支持生成文稿原文", 198},
    {"全文摘要生成中，预计5-20分钟", "当前视频暂不支持生成全文摘要", 94},
    {"分段总结生成中，预计5-20分钟", "当前视频暂不支持生成分段总结", 169},
    {"思维导图生成中，预计5-20分钟", "当前视频暂不支持生成思维导图", 169},
}};
constexpr Placeholder kNoType{"思维导图生成中", "当前视频暂不支持", 94};

// The enum value is the row index, so the table must keep the enum's order. An index of 5 or more
// takes kNoType, as does a negative value, which the cast turns into a huge one.
const Placeholder& placeholderOf(const AITask* task) {
  if (!task) return kNoType;
  const auto index = static_cast<std::size_t>(task->type);
  return index < kPlaceholders.size() ? kPlaceholders[index] : kNoType;
}

JsonMap statArgs(const AITask& task) {
  JsonMap args = videoQueries().statBizArgs();
  args[kContentStatus] = task.statusValue;
  return args;
}

// The block exposure of a task's box, by its type.
void reportExposure(const AITask& task) {
  JsonMap args = statArgs(task);
  switch (task.type) {
    case AITaskType::fullText:
      videoStat().report(ai::AISummaryStat::expoAsr, std::move(args));
      return;
    case AITaskType::fullTextAbstract:
      videoStat().report(ai::AISummaryStat::expoAbstract, std::move(args));
      return;
    case AITaskType::sectionSummary: {
      const auto* sections = dynamic_cast<const ai::AISectionSummaryTask*>(&task);
      // A task of this type that is not an AISectionSummaryTask counts as 0 sections.
      args[kSectionNum] = sections ? sections->data.size() : 0;
      videoStat().report(ai::AISummaryStat::expoSection, std::move(args));
      return;
    }
    case AITaskType::xmind:
      videoStat().report(ai::AISummaryStat::expoMindmap, std::move(args));
      return;
    case AITaskType::unknown:
      return;
  }
}

}  // namespace

QString loadingText(const AITask* task) {
  return QString::fromUtf8(placeholderOf(task).loading);
}

QString notSupportText(const AITask* task) {
  return QString::fromUtf8(placeholderOf(task).notSupport);
}

int notSupportHeight(const AITask* task) {
  return placeholderOf(task).height;
}

SectionBox::SectionBox(QWidget* parent) : QWidget(parent), m_slot(new internal::SectionSlot(this)) {
  m_slot->onLayout = [this] {
    place();
    updateGeometry();
  };
}

// Equal minimum and maximum widths mean a fixed-width view, which keeps its width; any other view
// takes the width of the box.
int SectionBox::shownWidth(int boxWidth) const {
  if (!m_shown) return 0;
  if (m_shown->minimumWidth() == m_shown->maximumWidth()) return m_shown->minimumWidth();
  return boxWidth;
}

QSize SectionBox::sizeHint() const {
  if (!m_shown) return {0, 0};
  const int width = shownWidth(m_shown->sizeHint().width());
  return {width, BlockScrollView::partHeight(m_shown, width)};
}

bool SectionBox::hasHeightForWidth() const {
  return m_shown && m_shown->hasHeightForWidth();
}

int SectionBox::heightForWidth(int width) const {
  return m_shown ? BlockScrollView::partHeight(m_shown, shownWidth(width)) : 0;
}

void SectionBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void SectionBox::place() {
  QWidget* holder = m_exposure ? static_cast<QWidget*>(m_exposure) : m_slot;
  holder->setGeometry(rect());
  m_slot->setGeometry(rect());
  if (!m_shown) return;
  const int width = shownWidth(this->width());
  m_shown->setGeometry(0, 0, width, BlockScrollView::partHeight(m_shown, width));
}

void SectionBox::build(std::shared_ptr<AITask> task, SectionContent content) {
  // Returns before the exposure widget is made, so a later build with a task still sets it up.
  if (!task) {
    showView(nullptr);
    return;
  }
  if (task->type == AITaskType::xmind)
    videoStat().report(ai::AISummaryStat::expoMindmap, statArgs(*task));
  if (!m_exposure) {
    // The first build with a task: its exposure goes out when first shown.
    const std::shared_ptr<AITask> first = task;
    // The lambda keeps the first task alive and reads its status when it fires; later builds with
    // another task do not replace it.
    m_exposure = new ExposureWidget([first] { reportExposure(*first); }, m_slot, this);
    m_exposure->setGeometry(rect());
    m_exposure->setVisible(true);
    m_slot->setVisible(true);
  }
  switch (task->status) {
    case AITaskStatus::success:
      // m_shown is tested too because content() may have returned null; the next build then calls
      // it again.
      if (m_showsContent && m_shown) return;
      showView(content ? content() : nullptr);
      // Has to follow showView, which clears the flag.
      m_showsContent = true;
      return;
    case AITaskStatus::running: {
      const QString text =
          task->msg.empty() ? loadingText(task.get()) : QString::fromStdString(task->msg);
      // The loading and failure views of a type are given the same height, so one can replace the
      // other without a jump in the requested size.
      showView(new AiSectionLoading(text, notSupportHeight(task.get())));
      return;
    }
    case AITaskStatus::notExist:
      showView(nullptr);
      return;
    case AITaskStatus::fail:
    case AITaskStatus::notSupport: {
      const QString text =
          task->msg.empty() ? notSupportText(task.get()) : QString::fromStdString(task->msg);
      showView(new AiSectionBadCase(text, notSupportHeight(task.get()),
                                    task->status == AITaskStatus::fail, task));
      return;
    }
  }
}

// Takes over `view`, or empties the box on null. The old view is hidden at once but deleted later,
// so a rebuild started from one of its own handlers does not destroy it in the middle of the call.
void SectionBox::showView(QWidget* view) {
  m_showsContent = false;
  if (m_shown) {
    m_shown->hide();
    m_shown->deleteLater();
  }
  m_shown = view;
  if (m_shown) {
    m_shown->setParent(m_slot);
    // setParent hides a widget, so it has to be shown again.
    m_shown->setVisible(true);
  }
  place();
  updateGeometry();
}

// The returned box has no parent; the caller owns it until it gives it one.
SectionBox* buildSecionBox(std::shared_ptr<AITask> task, SectionContent content, bool) {
  auto* box = new SectionBox;
  box->build(std::move(task), std::move(content));
  return box;
}

}  // namespace vorna
