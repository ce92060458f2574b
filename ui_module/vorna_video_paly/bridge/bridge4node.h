#pragma once

#include <qcoro/qcorotask.h>

#include <span>
#include <string_view>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// Carries out one event of the desktop application. `data` is the envelope's
// data: an object or null. The task fails when the data does not hold what
// the event needs; the effects before the failing step have taken place.
using HostEventHandler = QCoro::Task<> (*)(Json data);

// One entry of the host event table.
struct HostEvent {
  std::string_view name;
  HostEventHandler handler;
};

// The table of the events the desktop application sends to the module
// (requests and broadcasts alike), in a fixed order. The handlers drive the
// layers above the bridge: the composition root installs the table, and an
// empty table is an empty slot. UI event loop only.
void installHostEvents(std::span<const HostEvent> events);
std::span<const HostEvent> hostEvents();

// The handler of `name`, or nullptr when the table has none.
HostEventHandler findHostEvent(std::string_view name);

}  // namespace vorna
