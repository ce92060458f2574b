/*
 * Holds the options of a feedback widget and does the arithmetic for its grid of three columns.
 */
#include "vorna_video_paly/biz/common/feedback_panel.h"

#include <QMouseEvent>
#include <cmath>

namespace vorna {

QCoro::Task<> FeedbackPanel::show(QWidget* context, Options options) {
  (void)context;
  (void)options;
  co_return;
}

FeedbackPanel::FeedbackPanel(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {}

FeedbackPanel::~FeedbackPanel() = default;

double FeedbackPanel::cellWidth(double width) {
  return (width - 2 * kPadding - 2 * kColumnGap) / 3;
}

// Rounds up to whole rows: 4 cells give (4 + 2) / 3 = 2 rows, 0 cells give height 0. The last row
// counts a gap too.
int FeedbackPanel::gridHeight(int count) {
  const int rows = (count + 2) / 3;
  return rows * (kCellHeight + kRowGap);
}

void FeedbackPanel::resizeEvent(QResizeEvent*) {
  relayout();
}

void FeedbackPanel::mouseReleaseEvent(QMouseEvent*) {}

void FeedbackPanel::toggle(const QString&) {}
void FeedbackPanel::submit() {}
void FeedbackPanel::relayout() {}
void FeedbackPanel::close() {}

}  // namespace vorna
