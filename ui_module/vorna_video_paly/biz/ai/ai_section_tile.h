#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "vorna_video_paly/biz/ai/ai_section_layout.h"
#include "vorna_video_paly/biz/ai/ai_summary_model.h"

namespace vorna {

// One row of the section list: the play icon, the start time, the headline
// and the arrow; while open, the summary under a thin line. A click seeks the
// video to the section's start; the arrow opens or closes the row. UI event
// loop only.
class UISectionSummaryTile : public QWidget {
 public:
  using OnFold = std::function<void(bool fold, int index)>;
  static constexpr int kMinHeight = ai_section_layout::kRowMinHeight;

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
  // The start time as the row shows it.
  QString timeText() const;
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
