#include "perfwatch/performance.h"

namespace perfwatch {
namespace {

std::shared_ptr<Performance>& slot() {
  static std::shared_ptr<Performance> current;
  return current;
}

}  // namespace

void Performance::pushEvent(const PerformanceEvent&) {
  // No recorder is subscribed in the built-in instance.
}

Performance& Performance::instance() {
  auto& current = slot();
  if (!current) current = std::make_shared<Performance>();
  return *current;
}

void Performance::setInstance(std::shared_ptr<Performance> performance) {
  slot() = std::move(performance);
}

}  // namespace perfwatch
