/*
 * Sends the start-up funnel's steps, each stamped with its distance from `m_t0`. Some steps are
 * called directly, and the three player steps arrive through event bus listeners that
 * initialization() registers. Those listeners share one module-wide flag: the first frame closes
 * it and setInitTime opens it again, whichever report instance is current. The directly called
 * steps ignore the flag.
 */
#include "vorna_video_paly/report/sorn_report.h"

#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/report_keys.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

using SornReportSlot = internal::InstanceSlot<SornReport, SornReport>;

// Open from the module's start (the first opening) until the first frame;
// setInitTime opens it again for the next file.
bool g_funnelOpen = true;

double now() {
  return CommonUtil::currentTimeMillis();
}

}  // namespace

namespace internal {
bool funnelOpen() {
  return g_funnelOpen;
}
void resetFunnel() {
  g_funnelOpen = true;
}
}  // namespace internal

SornReport::SornReport() : m_t0(internal::launchT0()), m_openTime(now()) {}

double SornReport::_dt() const {
  return now() - m_t0;
}

// Builds and sends one event. With `m_t0` at 1000 and the clock at 1250, dt_caspen is 250 and
// tm_caspen is 1250.
void SornReport::send(std::string_view action, bool withWindowTime) {
  JsonMap data;
  data[std::string(report_keys::kAction)] = std::string(action);
  data[std::string(report_keys::kDtCaspen)] = _dt();
  data[std::string(report_keys::kTmCaspen)] = now();
  if (withWindowTime) data[std::string(report_keys::kDtWindow)] = now() - m_openTime;
  auto type = args().get(launch_keys::kAction);
  data[std::string(report_keys::kOpenWindowType)] = type ? Json(*type) : Json();
  bridge4uvo().event(std::string(report_keys::kFunnelEvent), std::move(data));
}

void SornReport::winExhibitReport() {
  send(kWindowExhibit);
}
void SornReport::dataInitReport() {
  send(report_keys::kDataInit);
}
void SornReport::apiInitReport() {
  send(report_keys::kApiInit);
  // Also sets the end-of-request time from which the play-timing report measures later stages.
  videoReport().apiFinishReport();
}
void SornReport::closeWinReport() {
  send(report_keys::kCloseWindow, true);
}

void SornReport::_pluginReport() {
  send(report_keys::kPluginInit);
}
void SornReport::_sourceLoadReport() {
  send(report_keys::kSourceLoad);
}
void SornReport::_videoStartReport() {
  send(report_keys::kVideoStart);
}

void SornReport::initialization() {
  // Stands before the guard because the play-timing report has its own: if that instance has been
  // replaced, another call here still registers the new one. A shared_ptr must already own this
  // report, since weak_from_this() is otherwise empty and the listeners would do nothing.
  videoReport().initialization();
  if (m_initialized) return;
  m_initialized = true;
  // The listeners do nothing once this report is gone, and nothing while
  // the funnel is closed.
  auto listen = [self = weak_from_this()](std::string_view name, void (SornReport::*step)(),
                                          bool closes) {
    eventBus().on(std::string(name), [self, step, closes](const std::any&) {
      auto alive = self.lock();
      if (!alive || !g_funnelOpen) return;
      ((*alive).*step)();
      // Closing comes after the step is sent. Later player events for the same opening, such as
      // those after a resolution switch, then stop at the check above.
      if (closes) g_funnelOpen = false;
    });
  };
  listen(event_names::kOnFirstFrame, &SornReport::_videoStartReport, true);
  listen(event_names::kOnInit, &SornReport::_pluginReport, false);
  listen(event_names::kOnBufferEnd, &SornReport::_sourceLoadReport, false);
}

// `m_openTime` is left alone, so dt_window still counts from the creation of this report.
void SornReport::setInitTime(double t0) {
  m_t0 = t0;
  g_funnelOpen = true;
}

SornReport& SornReport::instance() {
  return SornReportSlot::get();
}
void SornReport::setInstance(std::shared_ptr<SornReport> report) {
  SornReportSlot::set(std::move(report));
}

}  // namespace vorna
