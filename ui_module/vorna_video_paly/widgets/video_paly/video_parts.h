#pragma once

#include <QWidget>
#include <memory>
#include <string_view>

#include "vorna_video_paly/widgets/video_paly/part_table.h"

namespace vorna {

// The places of the video screen that other features fill with their parts.
enum class VideoSlot {
  header,        // over the whole screen, pinned to the top; absent in picture-in-picture
  toolbar,       // over the video area
  subtitles,     // over the video area; never takes pointer input
  episodeAlert,  // over the video area
  mainPanel,     // the side panel column (panel style)
  subPanel,      // the sub-panel column right of the divider (panel style, sub-panel open)
  pipControl,    // over the player in picture-in-picture
};

// Builds the part that the video screen puts in each slot. A part fills its
// slot's rectangle (the whole screen for the header and the
// picture-in-picture controls, the video area for the toolbar, subtitles and
// next-episode alert, their column for the two panels) and follows the store
// itself. Where it draws nothing it must let the pointer through to what
// lies below: keep a mask of the rectangles that take input (QWidget::setMask)
// or set Qt::WA_TransparentForMouseEvents. The screen builds a slot's part
// each time it builds the frame that holds the slot: the video area's parts
// once (again after leaving picture-in-picture), the side panels each time
// the panel style or the sub-panel opens. Until a feature fills a slot, it
// holds an empty part named after the slot that draws nothing and takes no
// pointer input. UI event loop only.
class VideoParts {
 public:
  using Builder = PartBuilder;

  // A new part for `slot`.
  static std::unique_ptr<QWidget> build(VideoSlot slot);
  // Replaces the built-in builder of `slot`; nullptr restores it.
  static void setBuilder(VideoSlot slot, Builder builder);
  // The object name of the slot's empty part ("Toolbar", "PipControl", ...).
  static std::string_view name(VideoSlot slot);
};

}  // namespace vorna
