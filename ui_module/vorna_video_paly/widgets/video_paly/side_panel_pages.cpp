#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

namespace internal {
std::unique_ptr<QWidget> emptySidePanelPart(const char* name) {
  auto part = std::make_unique<QWidget>();
  part->setObjectName(name);
  part->setAttribute(Qt::WA_TransparentForMouseEvents);
  part->setAttribute(Qt::WA_NoSystemBackground);
  return part;
}
}  // namespace internal

// Each feature defines its part's function next to its page and drops the
// empty one here.

// ---

SidePanelPages& SidePanelPages::instance() {
  return internal::InstanceSlot<SidePanelPages, SidePanelPages>::get();
}
void SidePanelPages::setInstance(std::shared_ptr<SidePanelPages> pages) {
  internal::InstanceSlot<SidePanelPages, SidePanelPages>::set(std::move(pages));
}

}  // namespace vorna
