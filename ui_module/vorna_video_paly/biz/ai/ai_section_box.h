#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"

namespace vorna {

class ExposureWidget;
namespace internal {
class SectionSlot;
}

// The texts and heights of a task's placeholders, by task type; a null task
// takes the row of no type.
QString loadingText(const ai::AITask* task);
QString notSupportText(const ai::AITask* task);
int notSupportHeight(const ai::AITask* task);

// Makes the content of a succeeded task; called only when it is shown.
using SectionContent = std::function<QWidget*()>;

// The box that holds the content of one AI task: the content when the task
// succeeded, the loading view while it runs, the failed view with its retry
// link when it failed, the same view without the link when the task is not
// supported, nothing when the task is missing or does not exist. The block's
// exposure is reported once, when the box is first shown; a mind-map box
// also reports its exposure every time it is built. A box rebuilt with a
// succeeded task keeps the content it already shows. UI event loop only.
class SectionBox : public QWidget {
 public:
  explicit SectionBox(QWidget* parent = nullptr);

  // A rebuild with the task of the moment.
  void build(std::shared_ptr<ai::AITask> task, SectionContent content);
  // The view shown for the task (content or placeholder); null when empty.
  QWidget* shown() const { return m_shown; }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showView(QWidget* view);
  void place();
  int shownWidth(int boxWidth) const;

  ExposureWidget* m_exposure = nullptr;
  internal::SectionSlot* m_slot;
  QWidget* m_shown = nullptr;
  bool m_showsContent = false;
};

// A section box for `task` built once. `isSliver` tells that the box goes
// straight into the block scroll view; every box can be a block body here,
// so it changes nothing.
SectionBox* buildSecionBox(std::shared_ptr<ai::AITask> task, SectionContent content,
                           bool isSliver = false);

}  // namespace vorna
