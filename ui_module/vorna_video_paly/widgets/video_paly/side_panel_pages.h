#pragma once

#include <QWidget>
#include <memory>
#include <span>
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
// from the table of side-panel parts that the composition root fills
// (installSidePanelParts); a slot without a built-in part is an empty slot
// and holds an empty part named after the slot, as does a slot whose builder
// gives nothing. UI event loop only.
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

// Fills the table of the built-in side-panel parts (the composition root,
// which knows the features, does). `parts` must outlive the window.
void installSidePanelParts(std::span<const PartEntry<SidePanelSlot>> parts);

}  // namespace vorna
