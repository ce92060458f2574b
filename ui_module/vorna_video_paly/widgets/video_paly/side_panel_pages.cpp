#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

namespace vorna {
namespace {

PartTable<SidePanelSlot>& sidePanelParts() {
  static PartTable<SidePanelSlot> table(internal::kSidePanelParts);
  return table;
}

}  // namespace

std::unique_ptr<QWidget> SidePanelParts::build(SidePanelSlot slot) {
  return sidePanelParts().build(slot);
}

void SidePanelParts::setBuilder(SidePanelSlot slot, Builder builder) {
  sidePanelParts().setBuilder(slot, std::move(builder));
}

std::string_view SidePanelParts::name(SidePanelSlot slot) {
  return sidePanelParts().name(slot);
}

}  // namespace vorna
