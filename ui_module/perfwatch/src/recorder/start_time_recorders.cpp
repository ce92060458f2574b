/*
 * Records when a page started, once from the UI side and once from the platform. The UI-side time
 * is computed at once from the push event; the native one needs an asynchronous platform call, so
 * its record arrives later, or not at all if the call fails or answers with no usable number. The
 * isNative flag tells the two records apart.
 */
#include "perfwatch/src/recorder/start_time_recorders.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "tulo/clock.h"
#include "tulo/error_zone.h"

namespace perfwatch {
namespace {

// Returns a pointer into the event, valid only as long as the event itself.
const RouterEvent* pushOf(const PerformanceEvent& event) {
  const auto* router = std::get_if<RouterEvent>(&event);
  return router && router->type == RouterEventType::push ? router : nullptr;
}

// A decimal integer of the whole text, when it is one.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  // The whole text has to be consumed: "1500" gives 1500, while "1500ms", " 1500", an empty text
  // and a number too large for 64 bits all give none.
  if (error != std::errc() || last != end || text.empty()) return std::nullopt;
  return value;
}

// Named, so that the platform and the page id live in the frame.
QCoro::Task<> recordNativeStart(std::shared_ptr<PerfwatchPlatform> channel,
                                std::optional<std::string> pageId) {
  std::string answer;
  try {
    QCoro::Task<std::string> call = channel->getStartTime();
    answer = co_await std::move(call);
  } catch (...) {
    // No plugin, an error answer or no engine: the native start is lost.
    co_return;
  }
  const auto millis = parseDecimal(answer);
  // Zero and negative answers are not taken as a start time.
  if (!millis || *millis <= 0) co_return;
  auto record = std::make_shared<StartTimeData>(std::move(pageId));
  record->startTime = DateTime(std::chrono::milliseconds(*millis));
  record->isNative = true;
  PerformanceDataCenter::instance().push(std::move(record));
}

}  // namespace

void TuloStartTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  const RouterEvent* push = pushOf(event);
  if (!push || !push->pageInfo) return;
  auto record = std::make_shared<StartTimeData>(push->pageInfo->id);
  // Moves the start back by the page's offset: a push handled at 5000 ms with an offset of 300 ms
  // starts at 4700.
  record->startTime = tulo::clock().wallNow() - push->pageInfo->offset;
  record->isNative = false;
  PerformanceDataCenter::instance().push(std::move(record));
}

std::vector<EventKind> TuloStartTimeRecorder::subscribedEventList() const {
  return {eventKind<RouterEvent>()};
}

// Without a platform the method channel is used, so m_channel is never null when a push arrives.
NativeStartTimeRecorder::NativeStartTimeRecorder(std::shared_ptr<PerfwatchPlatform> platform)
    : m_channel(platform ? std::move(platform) : std::make_shared<MethodChannelPerfwatch>()) {}

void NativeStartTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  const RouterEvent* push = pushOf(event);
  if (!push) return;
  std::optional<std::string> pageId;
  if (push->pageInfo) pageId = push->pageInfo->id;
  // The task gets its own reference to the channel and the id as it was at the push, so a late
  // answer is still recorded for the right page even after further route changes.
  tulo::spawn(recordNativeStart(m_channel, std::move(pageId)));
}

std::vector<EventKind> NativeStartTimeRecorder::subscribedEventList() const {
  return {eventKind<RouterEvent>()};
}

void CustomEndTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (const auto* router = std::get_if<RouterEvent>(&event)) m_lastRouter = *router;
}

std::vector<EventKind> CustomEndTimeRecorder::subscribedEventList() const {
  return {eventKind<RouterEvent>(), eventKind<CustomEndTimeEvent>()};
}

}  // namespace perfwatch
