#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

#include <string>
#include <vector>

#include "vorna_video_paly/utils/empty_slot.h"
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

namespace {

std::vector<internal::SidePanelPartEntry>& installedParts() {
  static std::vector<internal::SidePanelPartEntry> held;
  return held;
}

std::unique_ptr<QWidget> builtIn(SidePanelPart part) {
  for (const internal::SidePanelPartEntry& entry : installedParts()) {
    if (entry.part == part && entry.build) return entry.build();
  }
  reportEmptySlot("SidePanelParts." + std::to_string(static_cast<int>(part)));
  return nullptr;
}

}  // namespace

std::unique_ptr<QWidget> SidePanelPages::seriesPanel() {
  return builtIn(SidePanelPart::seriesPanel);
}
std::unique_ptr<QWidget> SidePanelPages::aiSummaryPage() {
  return builtIn(SidePanelPart::aiSummaryPage);
}
std::unique_ptr<QWidget> SidePanelPages::coursewarePanel() {
  return builtIn(SidePanelPart::coursewarePanel);
}
std::unique_ptr<QWidget> SidePanelPages::noteEntry() {
  return builtIn(SidePanelPart::noteEntry);
}
std::unique_ptr<QWidget> SidePanelPages::notePanel() {
  return builtIn(SidePanelPart::notePanel);
}

void installSidePanelParts(std::span<const internal::SidePanelPartEntry> parts) {
  installedParts().assign(parts.begin(), parts.end());
}

SidePanelPages& SidePanelPages::instance() {
  return internal::InstanceSlot<SidePanelPages, SidePanelPages>::get();
}
void SidePanelPages::setInstance(std::shared_ptr<SidePanelPages> pages) {
  internal::InstanceSlot<SidePanelPages, SidePanelPages>::set(std::move(pages));
}

}  // namespace vorna
