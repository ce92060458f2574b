/*
 * Keeps the single table of side-panel parts and answers SidePanelParts from it. The table starts
 * with names only; installSidePanelParts swaps in the built-in entries, and setBuilder overrides
 * single slots.
 */
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

#include <array>
#include <string>
#include <vector>

#include "vorna_video_paly/utils/empty_slot.h"

namespace vorna {
namespace {

// Every slot with its name and no built-in part: the table until the
// composition root fills it.
constexpr std::array<PartEntry<SidePanelSlot>, 5> kUnfilled{{
    {SidePanelSlot::seriesPanel, "SeriesPanel", nullptr},
    {SidePanelSlot::aiSummaryPage, "VideoAiSummaryPage", nullptr},
    {SidePanelSlot::coursewarePanel, "CoursewarePanel", nullptr},
    {SidePanelSlot::noteEntry, "NoteEntry", nullptr},
    {SidePanelSlot::notePanel, "NotePanel", nullptr},
}};

PartTable<SidePanelSlot>& sidePanelParts() {
  // Created on first use, so it is ready even for a call made during static initialization.
  static PartTable<SidePanelSlot> table(kUnfilled);
  return table;
}

std::vector<SlotProbe> sidePanelProbes() {
  std::vector<SlotProbe> probes;
  for (const PartEntry<SidePanelSlot>& entry : kUnfilled) {
    const SidePanelSlot slot = entry.slot;
    // The probe captures only the slot and looks in the table when it runs, because the table is
    // filled after registration.
    probes.push_back({"SidePanelParts." + std::string(entry.name), [slot] {
                        const PartTable<SidePanelSlot>& table = sidePanelParts();
                        return table.replaced(slot) || table.hasBuiltIn(slot);
                      }});
  }
  return probes;
}

[[maybe_unused]] const bool kSidePanelSlots = internal::registerSlotProbes(sidePanelProbes());

}  // namespace

std::unique_ptr<QWidget> SidePanelParts::build(SidePanelSlot slot) {
  const PartTable<SidePanelSlot>& table = sidePanelParts();
  // An empty slot is only reported; build still returns its empty part. A builder that exists but
  // returns nullptr is not reported.
  if (!table.replaced(slot) && !table.hasBuiltIn(slot)) {
    reportEmptySlot("SidePanelParts." + std::string(table.name(slot)));
  }
  return table.build(slot);
}

void SidePanelParts::setBuilder(SidePanelSlot slot, Builder builder) {
  sidePanelParts().setBuilder(slot, std::move(builder));
}

std::string_view SidePanelParts::name(SidePanelSlot slot) {
  return sidePanelParts().name(slot);
}

void installSidePanelParts(std::span<const PartEntry<SidePanelSlot>> parts) {
  // PartTable::entry falls back to the first entry, so the table must not become empty; an empty
  // span brings back the names-only entries.
  sidePanelParts().setEntries(parts.empty() ? std::span<const PartEntry<SidePanelSlot>>(kUnfilled)
                                            : parts);
}

}  // namespace vorna
