/*
 * Picks the events of one type out of the mixed record: ofKind copies those whose variant holds T,
 * in push order, and returns an empty vector when there are none.
 */
#include "recording_performance.h"

namespace app_test {
namespace {

template <class T>
std::vector<T> ofKind(const std::vector<perfwatch::PerformanceEvent>& events) {
  std::vector<T> result;
  for (const auto& event : events) {
    if (auto* wanted = std::get_if<T>(&event)) result.push_back(*wanted);
  }
  return result;
}

}  // namespace

std::vector<perfwatch::CustomEvent> RecordingPerformance::customEvents() const {
  return ofKind<perfwatch::CustomEvent>(events);
}

std::vector<perfwatch::ExceptionEvent> RecordingPerformance::exceptionEvents() const {
  return ofKind<perfwatch::ExceptionEvent>(events);
}

}  // namespace app_test
