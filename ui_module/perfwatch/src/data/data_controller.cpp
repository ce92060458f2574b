/*
 * Drops the stored page records on each route event, push and pop alike; registrations with the
 * data centre are left as they are.
 */
#include "perfwatch/src/data/data_controller.h"

#include "perfwatch/src/data/page_info_data.h"

namespace perfwatch {

void DataController::onReceivedEvent(const PerformanceEvent& event) {
  if (!std::holds_alternative<RouterEvent>(event)) return;
  static const std::vector<DataKind> kinds{dataKind<PageInfoData>()};
  PerformanceDataCenter::instance().clear(kinds);
}

std::vector<EventKind> DataController::subscribedEventList() const {
  return {eventKind<RouterEvent>()};
}

}  // namespace perfwatch
