#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/component/engine_animation.h"

namespace vorna {

// One stretch of the chapter bar, in percent of the duration: a chapter, or
// a gap between chapters (no section).
struct AISummaryBlock {
  double start = 0;
  double end = 0;
  std::optional<ai::AISectionSummary> section;

  // "<id> [<start>:<end>]", one decimal each, for logs.
  std::string toString() const;
  bool operator==(const AISummaryBlock&) const = default;
};

// The chapter bar's rules as plain functions. Lengths are logical pixels,
// positions percentages (0-100), chapter times milliseconds.
namespace ai_summary_geometry {
inline constexpr double kBarHeight = 14;
inline constexpr double kMinDrawnShare = 0.7;  // narrower blocks are not drawn
inline constexpr double kBlockGap = 2;
inline constexpr double kCursorDiameter = 14;
inline constexpr double kCardWidth = 400;
inline constexpr double kCardAboveBottom = 21;

// The chapters with gap blocks where a chapter starts after the previous
// end, and a last gap up to the end; none for a duration of 0 or less.
std::vector<AISummaryBlock> summaryBlocks(const std::vector<ai::AISectionSummary>& chapters,
                                          std::int64_t durMs);

// One drawn piece of a block, in the bar's 14 px box, and which of its ends
// have rounded corners.
struct BlockPiece {
  QRectF rect;
  bool roundLeft = true;
  bool roundRight = true;
  bool operator==(const BlockPiece&) const = default;
};
// The pieces of a block on a bar `width` wide: none when it is narrower than
// 0.7 %, two when the play point lies on it.
std::vector<BlockPiece> blockPieces(const AISummaryBlock& block, double width, double thumbPos,
                                    bool hovered);

// A stop of the shading mask: position 0-1 and opacity of the white.
struct MaskStop {
  double position;
  double opacity;
  bool operator==(const MaskStop&) const = default;
};
// Played part bright, downloaded part at 30 %, the rest at 20 %.
std::vector<MaskStop> maskStops(double thumbPos, double bufferRatio);

// The block under `pos`: the first that contains it; none when none does.
const AISummaryBlock* blockAt(const std::vector<AISummaryBlock>& blocks, double pos);

// The hover card's left edge in the bar's coordinates, for a bar `width`
// wide whose left edge is `gx` from the window's left edge.
double cardLeft(double hoverPos, double width, double gx);
}  // namespace ai_summary_geometry

namespace internal {
class AiSummaryCard;
}

// The progress bar drawn as chapters: blocks for the chapters and the gaps
// between them, shaded by the played and downloaded shares, a cursor disc at
// the play point while the pointer is over the bar or drags, and a card with
// the hovered chapter's time, headline and summary. It does not seek: a
// press and the end of a drag report the chosen position. UI event loop
// only.
class AiSummarySlider : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kCursorFadeIn{100};
  static constexpr std::chrono::milliseconds kCursorFadeOut{500};
  // How long a press waits for a drag before it counts as a click.
  static constexpr std::chrono::milliseconds kPressTimeout{100};
  static constexpr double kDragSlop = 2;

  AiSummarySlider(std::function<void(double)> onChangeEnd, std::function<void(bool)> onDragging,
                  QWidget* parent = nullptr);
  ~AiSummarySlider() override;

  // The bar's inputs, given again at every rebuild: the played share in
  // percent (taken unless a drag is under way), the downloaded share 0-1 and
  // the chapters. The blocks are laid out again when the chapters or the
  // video's duration changed.
  void setConfig(double value, double bufferRatio, std::vector<ai::AISectionSummary> chapters);

  double thumbPos = 0;
  std::optional<double> hoverPos;
  double layoutWidth = 0;  // the bar's width at the last layout
  bool isDragging = false;
  bool isHover = false;
  std::vector<AISummaryBlock> blocks;

  double cursorOpacity() const { return m_cursor.value(); }
  // The 14 px box the bar is drawn in (centred vertically).
  QRectF barBox() const;
  // The hover card while it is up.
  QWidget* card() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double percentAt(double x) const;
  void rebuildBlocks();
  void tapDown(double x);
  void startDrag();
  void followCursor();
  void updateCard();
  void redraw();

  std::function<void(double)> m_onChangeEnd;
  std::function<void(bool)> m_onDragging;
  double m_value = 0;
  double m_bufferRatio = 0;
  std::vector<ai::AISectionSummary> m_chapters;
  std::int64_t m_blocksDurationMs = 0;  // the duration the blocks were laid out for
  bool m_pressed = false;
  double m_pressX = 0;
  tulo::Timer m_pressTimer;
  EngineAnimation m_cursor;
  QPointer<internal::AiSummaryCard> m_card;
};

}  // namespace vorna
