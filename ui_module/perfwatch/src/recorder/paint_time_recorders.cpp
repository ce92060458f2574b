/*
 * Times the first frame after a push, and separately the first one that shows content. In both
 * recorders a push sets a waiting flag, and the frame end that satisfies the recorder clears it
 * and pushes one record stamped with the wall clock. They differ in the page they name: one keeps
 * the latest route event of any type, the other only the latest push.
 */
#include "perfwatch/src/recorder/paint_time_recorders.h"

#include "perfwatch/performance.h"
#include "perfwatch/src/data/data_records.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/utils/contentful_validator.h"
#include "perfwatch/src/utils/page_stack.h"
#include "tulo/clock.h"

namespace perfwatch {
namespace {

// Gives no id when there was no route event or it carried no page; the record is then made without
// one.
std::optional<std::string> pageIdOf(const std::optional<RouterEvent>& event) {
  if (!event || !event->pageInfo) return std::nullopt;
  return event->pageInfo->id;
}

}  // namespace

void FirstPaintTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (const auto* router = std::get_if<RouterEvent>(&event)) {
    m_lastRouter = *router;
    if (router->type == RouterEventType::push) m_waiting = true;
    return;
  }
  const auto* render = std::get_if<RenderEvent>(&event);
  if (!render || !m_waiting) return;
  if (render->type == RenderEventType::endFrame) {
    // Cleared before the push, so later frames record nothing until the next push sets it again.
    m_waiting = false;
    auto record = std::make_shared<FirstPaintTimeData>(pageIdOf(m_lastRouter));
    record->time = tulo::clock().wallNow();
    PerformanceDataCenter::instance().push(std::move(record));
  } else if (!m_startSent) {
    m_startSent = true;
    if (PageStack::instance().current()) Performance::instance().pushEvent(PageRenderEvent{});
  }
}

std::vector<EventKind> FirstPaintTimeRecorder::subscribedEventList() const {
  return {eventKind<RenderEvent>(), eventKind<RouterEvent>(), eventKind<AppStatusEvent>(),
          eventKind<UserInputEvent>(), eventKind<PageEvent>()};
}

void FirstContentfulPaintTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (const auto* router = std::get_if<RouterEvent>(&event)) {
    if (router->type != RouterEventType::push) return;
    m_waiting = true;
    m_lastPush = *router;
    return;
  }
  const auto* render = std::get_if<RenderEvent>(&event);
  if (!render || render->type != RenderEventType::endFrame || !render->renderObject) return;
  if (!m_waiting) return;
  // A frame without content leaves the wait open, so the next frame end is tested again. The flag
  // is checked first, which spares the tree inspection on frames nobody waits for.
  if (!ContentfulValidator().isValid(render->renderObject.get())) return;
  m_waiting = false;
  auto record = std::make_shared<FirstContentfulPaintData>(pageIdOf(m_lastPush));
  record->time = tulo::clock().wallNow();
  PerformanceDataCenter::instance().push(std::move(record));
}

std::vector<EventKind> FirstContentfulPaintTimeRecorder::subscribedEventList() const {
  return {eventKind<RenderEvent>(), eventKind<RouterEvent>()};
}

}  // namespace perfwatch
