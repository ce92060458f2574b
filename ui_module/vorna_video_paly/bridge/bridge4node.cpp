// The table of the events the desktop application sends to the module.
#include "vorna_video_paly/bridge/bridge4node.h"

#include <algorithm>
#include <vector>

#include "vorna_video_paly/utils/empty_slot.h"

namespace vorna {
namespace {

// Function-local, so it is built on first use, even when a static initialiser asks for it.
std::vector<HostEvent>& installed() {
  static std::vector<HostEvent> held;
  return held;
}

[[maybe_unused]] const bool kHostEventSlots = internal::registerSlotProbes({
    {"hostEvents", [] { return !installed().empty(); }},
});

}  // namespace

// Replaces the whole table. Entries are copied, but their names are views, so the characters must
// outlive the table.
void installHostEvents(std::span<const HostEvent> events) {
  installed().assign(events.begin(), events.end());
}

// The span points into the held vector; a later installHostEvents() can invalidate it.
std::span<const HostEvent> hostEvents() {
  if (installed().empty()) reportEmptySlot("hostEvents");
  return installed();
}

// Names must match exactly; of duplicates, the first entry wins.
HostEventHandler findHostEvent(std::string_view name) {
  std::span<const HostEvent> events = hostEvents();
  auto found = std::find_if(events.begin(), events.end(),
                            [&](const HostEvent& event) { return event.name == name; });
  return found == events.end() ? nullptr : found->handler;
}

}  // namespace vorna
