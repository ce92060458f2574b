/*
 * Measures when a pushed page becomes usable, from route changes and frame ends. A push arms the
 * recorder; each later frame end notes the time, restarts the quiet timer and, given a root,
 * measures how much of it is covered. Enough coverage or a silent window, whichever comes first,
 * leads to finish(), which pushes at most one record and then clears the page state. The page id
 * and root live in members, so the record must be built before stopRecording() resets them.
 */
#include "perfwatch/src/recorder/interaction_time_recorder.h"

#include "perfwatch/performance.h"
#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/utils/contentful_validator.h"
#include "perfwatch/src/utils/cover_calculate.h"
#include "perfwatch/src/utils/page_stack.h"

namespace perfwatch {
namespace {

// Covered beyond both (strictly), the page counts as interactive.
constexpr double kInteractiveHeight = 0.8;
constexpr double kInteractiveWidth = 0.6;

void announcePageRender() {
  if (PageStack::instance().current()) Performance::instance().pushEvent(PageRenderEvent{});
}

}  // namespace

InteractionTimeRecorder::InteractionTimeRecorder(std::int64_t interactionWindow)
    : m_interactionWindow(interactionWindow) {}

void InteractionTimeRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (const auto* router = std::get_if<RouterEvent>(&event)) {
    if (router->type == RouterEventType::pop) {
      stopRecording();
      return;
    }
    // A wait of the page before cannot end this page's measurement.
    m_quietTimer.cancel();
    m_recording = true;
    m_resultPushed = false;
    m_pageId = router->pageInfo ? std::optional(router->pageInfo->id) : std::nullopt;
    return;
  }
  if (const auto* status = std::get_if<AppStatusEvent>(&event)) {
    if (status->type == AppStatusEventType::disappear) stopRecording();
    return;
  }
  const auto* render = std::get_if<RenderEvent>(&event);
  if (!render || render->type != RenderEventType::endFrame) return;
  // Goes before the coverage check, so that a finish by coverage also cancels the timer armed for
  // this very frame.
  recordFrame();
  if (render->renderObject) {
    if (m_recording) m_root = render->renderObject;
    evaluateCoverage();
  }
}

std::vector<EventKind> InteractionTimeRecorder::subscribedEventList() const {
  return {eventKind<RenderEvent>(), eventKind<RouterEvent>(), eventKind<AppStatusEvent>(),
          eventKind<UserInputEvent>(), eventKind<PageEvent>()};
}

void InteractionTimeRecorder::recordFrame() {
  if (!m_recording) return;
  m_lastFrameTime = tulo::clock().wallNow();
  m_quietTimer.cancel();
  m_quietTimer = tulo::Timer::singleShot(std::chrono::milliseconds(m_interactionWindow),
                                         [this, captured = m_pageId] {
                                           // The id captured with the frame must still be the
                                           // current one, so a wait started for another page ends
                                           // nothing.
                                           if (m_pageId == captured) finish(Finish::byQuietTime);
                                         });
}

void InteractionTimeRecorder::evaluateCoverage() {
  if (!m_recording || !m_root) return;
  std::vector<RenderInfo> blocks;
  const Percent coverage = CoverCalculate().calculateCoverage(*m_root, blocks);
  announcePageRender();
  // Height 0.85 with width 0.6 keeps waiting, since 0.6 is not above the limit; 0.85 with 0.7
  // finishes.
  if (coverage.height > kInteractiveHeight && coverage.width > kInteractiveWidth) {
    finish(Finish::byCoverage);
  }
}

void InteractionTimeRecorder::finish(Finish how) {
  if (m_resultPushed) return;
  announcePageRender();
  if (how == Finish::byCoverage) {
    m_lastFrameTime = tulo::clock().wallNow();
    pushResult();
  } else if (m_root && ContentfulValidator().isValid(m_root.get())) {
    // Keeps the time of the last frame: with a window of 5000 ms and a last frame at 1200 ms, the
    // timer fires near 6200 but 1200 is recorded. A page without content gets no record, and
    // recording still stops.
    pushResult();
  }
  stopRecording();
}

void InteractionTimeRecorder::pushResult() {
  if (!m_lastFrameTime) return;
  m_resultPushed = true;
  announcePageRender();
  auto record = std::make_shared<InteractionTimeData>(m_pageId);
  record->time = m_lastFrameTime;
  PerformanceDataCenter::instance().push(std::move(record));
}

void InteractionTimeRecorder::stopRecording() {
  m_recording = false;
  m_quietTimer.cancel();
  m_pageId.reset();
  m_root.reset();
}

}  // namespace perfwatch
