/*
 * Turns single events into records with little state of their own: custom events are copied,
 * pushes become page views, and a page that stays empty after its push is reported. Only the blank
 * check spans several events. It keeps the latest root and a timer, and both are reset on every
 * route change so that one page is never judged by another's frame.
 */
#include "perfwatch/src/recorder/simple_recorders.h"

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/contentful_validator.h"

namespace perfwatch {

void CustomRecorder::onReceivedEvent(const PerformanceEvent& event) {
  const auto* custom = std::get_if<CustomEvent>(&event);
  if (!custom) return;
  auto data = std::make_shared<CustomUploadData>();
  data->message = custom->message;
  data->category = custom->category;
  data->value = custom->value;
  data->success = custom->success;
  data->dimension1 = custom->dimension1;
  data->dimension2 = custom->dimension2;
  data->dimension3 = custom->dimension3;
  data->dimension4 = custom->dimension4;
  data->dimension5 = custom->dimension5;
  data->data = custom->data;
  PerformanceDataCenter::instance().push(std::move(data));
}

std::vector<EventKind> CustomRecorder::subscribedEventList() const {
  return {eventKind<CustomEvent>()};
}

void PageRecorder::onReceivedEvent(const PerformanceEvent& event) {
  const auto* router = std::get_if<RouterEvent>(&event);
  // The event centre has already put the page on the stack.
  if (router && router->type == RouterEventType::push) {
    // The record is given no page here, so this relies on the stack being updated before the event
    // arrives.
    PerformanceDataCenter::instance().push(std::make_shared<PageUpdateData>());
  }
}

std::vector<EventKind> PageRecorder::subscribedEventList() const {
  return {eventKind<RouterEvent>(), eventKind<ContainerEvent>(),
          eventKind<ContainerLifeCycleEvent>()};
}

void BlankRecorder::onReceivedEvent(const PerformanceEvent& event) {
  if (const auto* router = std::get_if<RouterEvent>(&event)) {
    m_root.reset();
    // Done for every route change, and a push then starts a new wait: with pushes at 0 and 2000
    // ms, the only check runs at 5000 ms.
    m_pendingCheck.cancel();
    if (router->type == RouterEventType::push) {
      m_pendingCheck = tulo::Timer::singleShot(kDelay, [this] { check(); });
    }
  } else if (const auto* status = std::get_if<AppStatusEvent>(&event)) {
    if (status->type == AppStatusEventType::disappear) m_pendingCheck.cancel();
  } else if (const auto* render = std::get_if<RenderEvent>(&event)) {
    if (render->type == RenderEventType::endFrame && render->renderObject) {
      // Each frame replaces the root, so the check judges the latest tree, not the first one after
      // the push.
      m_root = render->renderObject;
    }
  }
}

std::vector<EventKind> BlankRecorder::subscribedEventList() const {
  return {eventKind<RenderEvent>(), eventKind<RouterEvent>(), eventKind<AppStatusEvent>()};
}

void BlankRecorder::check() {
  // With no frame drawn since the push, or a root already detached, there is nothing to judge and
  // no report is made.
  if (!m_root || !m_root->attached()) return;
  ContentfulValidator validator;
  if (validator.isValid(m_root.get())) return;
  PerformanceDataCenter::instance().push(std::make_shared<BlankUploadData>());
}

}  // namespace perfwatch
