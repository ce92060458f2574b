#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string_view>

#include "vorna_video_paly/widgets/video_paly/part_table.h"

namespace vorna {

// The places of the side panel that the side-panel features fill: the pages
// of the series, AI summary and courseware tabs, the note entry at the right
// end of the tab row and the note panel, the whole sub-panel.
enum class SidePanelSlot { seriesPanel, aiSummaryPage, coursewarePanel, noteEntry, notePanel };

// Builds the parts that the side panel puts in each slot. The side panel
// builds each page once per panel and keeps it while the panel exists,
// hidden while another tab shows. The built-in parts are the features' own,
// from the table of side-panel parts; a slot whose builder gives nothing
// holds an empty part named after the slot. UI event loop only.
class SidePanelParts {
 public:
  using Builder = PartBuilder;

  // A new part for `slot`.
  static std::unique_ptr<QWidget> build(SidePanelSlot slot);
  // Replaces the built-in builder of `slot`; nullptr restores it.
  static void setBuilder(SidePanelSlot slot, Builder builder);
  // The object name of the slot's empty part ("SeriesPanel", "NotePanel", ...).
  static std::string_view name(SidePanelSlot slot);
};

namespace internal {
// The built-in part of every side-panel slot. The screens' composition,
// which knows the features, defines it.
extern const std::array<PartEntry<SidePanelSlot>, 5> kSidePanelParts;
}  // namespace internal

}  // namespace vorna
