#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

// The note page's time marks over the progress bar: one 6 x 16 mark per
// block at its time; hovering a mark shows a dark card above the bar with
// the time and the text. UI event loop only.
namespace vorna {
class PopMenu;
}  // namespace vorna

namespace vorna::note {

namespace slider_layout {
inline constexpr double kMarkWidth = 6.0;
inline constexpr int kHeight = 16;
inline constexpr double kMaxTextWidth = 198.0;
inline constexpr double kCardPadding = 74.0;
inline constexpr double kCardHeight = 40.0;
// Space kept free at either end of the card's line of text.
inline constexpr int kCardTextInset = 6;
inline constexpr double kCardBottom = 84.0;
inline constexpr double kInset = 58.0;

// The mark's left edge in a slider `width` wide for a video of `duration`
// seconds: min(max(time / D × W − 3, 0), W − 6); none while D ≤ 0 (no
// video information yet).
std::optional<double> markLeft(int time, int duration, double width);
// The card's offset from the mark's left edge: −min((72 + w) / 2, left + 58).
double cardOffset(double textWidth, double left);
// The card's width: the text width + 74.
double cardWidth(double textWidth);
// The width of a text's first line laid out at 12 px, weight 500, at most
// 198 px wide; replaceable for tests (nullptr restores it).
double measureTextWidth(const QString& text);
void setTextWidthMeasurer(std::function<double(const QString&)> measurer);
}  // namespace slider_layout

class NoteTimeBlockMark;

class NoteTimeBlocksSlider : public QWidget {
 public:
  explicit NoteTimeBlocksSlider(QWidget* parent = nullptr);
  ~NoteTimeBlocksSlider() override;

  const std::vector<NoteTimeBlockMark*>& marks() const { return m_marks; }
  // Lays the marks out again from the current list, width and duration.
  void rebuild();
  void hideCardOfMarks();

  // The one hover card of all marks, or null.
  static PopMenu* currentHoverCard();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  NoteTimeBlockList m_blocks;
  std::vector<NoteTimeBlockMark*> m_marks;
  StateContainer<AppState>::Subscription m_subscription;
};

// One mark; its box carries the card's anchor key.
class NoteTimeBlockMark : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kLeaveDelay{100};

  NoteTimeBlockMark(NoteTimeBlock block, double left, QWidget* parent);

  const NoteTimeBlock& block() const { return m_block; }
  double left() const { return m_left; }
  double textWidth() const { return m_textWidth; }
  bool hovered() const { return m_hovered; }
  const GlobalKey& key() const { return m_key; }

  void onEnter();
  void onLeave();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  NoteTimeBlock m_block;
  double m_left;
  double m_textWidth;
  bool m_hovered = false;
  GlobalKey m_key;  // "note-tb-entry-<hash>"
  tulo::Timer m_leaveTimer;
};

}  // namespace vorna::note
