/*
 * Times the stages of opening a video and sends each as a monitor record. The request and switch
 * methods store start and end times, and the player event listeners subtract one of them from the
 * current time. Two flags choose the starting point and message: `m_isFirstPlay`, which holds
 * until the first frame, and `m_isToggle`, which holds from a resolution switch until the next
 * play-information request. The file's id and name come from a reader installed from outside and
 * are read anew for each record that needs them.
 */
#include "vorna_video_paly/report/video_report.h"

#include <cmath>
#include <utility>

#include "vorna_video_paly/args.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/report_keys.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

using VideoReportSlot = internal::InstanceSlot<VideoReportBase, VideoReportBase>;

double reportNow() {
  return CommonUtil::currentTimeMillis();
}

// The function-local static is created on first use, so installPlayedVideo can fill it during
// static initialization, before main, whatever order the units are initialized in.
std::function<PlayedVideo()>& playedVideoReader() {
  static std::function<PlayedVideo()> held;
  return held;
}

// An empty slot is reported on each read, and the record still goes out with blank file details.
PlayedVideo playedVideo() {
  const auto& read = playedVideoReader();
  if (!read) reportEmptySlot("playedVideo");
  return read ? read() : PlayedVideo{};
}

// A videoPlay record about the file the video slice holds now.
Monitor playRecord(std::string_view message, double value) {
  const PlayedVideo video = playedVideo();
  Monitor monitor;
  monitor.msg = std::string(message);
  monitor.code = TrelkCode::videoPlay;
  monitor.value = value;
  monitor.c1 = video.fid;
  monitor.c2 = video.fileName;
  return monitor;
}

std::string textAt(const std::map<std::string, std::string>& info, std::string_view key,
                   std::string_view fallback) {
  auto found = info.find(std::string(key));
  return found == info.end() ? std::string(fallback) : found->second;
}

// Registers `method` of the report under `name`; the listener does nothing
// once the report is gone.
void listen(std::string_view name, const std::weak_ptr<VideoReportBase>& report,
            void (*method)(VideoReportBase&, const std::any&)) {
  eventBus().on(std::string(name), [report, method](const std::any& argument) {
    if (auto alive = report.lock()) method(*alive, argument);
  });
}

// Registers a named probe at load time. The probe looks at the slot when it is called, so it does
// not matter whether the reader is installed before or after this line runs.
[[maybe_unused]] const bool kReportSlots = internal::registerSlotProbes({
    {"playedVideo", [] { return static_cast<bool>(playedVideoReader()); }},
});

}  // namespace

namespace internal {
double launchT0() {
  if (auto text = args().get(launch_keys::kT0)) {
    auto number = Tools::parseDoubleText(*text);
    // Text that parses to infinity or NaN is refused as well, since it would spoil every duration
    // computed from this start time.
    if (number && std::isfinite(*number)) return *number;
  }
  VnConsole::info(report_keys::kNoT0Line, report_keys::kConsoleTag);
  return reportNow();
}
}  // namespace internal

VideoReportBase::VideoReportBase() : m_t0(internal::launchT0()) {}

void VideoReportBase::apiReportPre(std::optional<std::string> fid,
                                   std::optional<std::string> filePath) {
  m_apiStartTime = reportNow();
  // Stays true until a first frame arrives, so a second request made before then is also measured
  // from `m_t0`. With `m_t0` at 1000 and the request at 1300, the value is 300.
  if (m_isFirstPlay) {
    Monitor monitor;
    monitor.msg = std::string(report_keys::kPageToApi);
    monitor.code = TrelkCode::videoPlay;
    monitor.value = m_apiStartTime - m_t0;
    monitor.c1 = std::move(fid);
    monitor.c2 = std::move(filePath);
    Trelk::success(monitor);
  }
  // A new request ends any earlier resolution switch, on first and later plays alike. Otherwise
  // the next file's first frame would be reported as a successful switch.
  m_toggleResolution.clear();
  m_isToggle = false;
}

void VideoReportBase::apiFinishReport() {
  // The starting point for T1, T3 and play success on later plays.
  m_apiEndTime = reportNow();
  Trelk::success(playRecord(report_keys::kApiCost, reportNow() - m_apiStartTime));
}

void VideoReportBase::toggleImageQualityReportPre(std::optional<std::string> resolution) {
  m_toggleStartTime = reportNow();
  m_toggleResolution = resolution.value_or("");
  // This flag marks the switch, not the resolution text, which is empty when none was given.
  m_isToggle = true;
}

void VideoReportBase::initialization() {
  if (m_initialized) return;
  m_initialized = true;
  std::weak_ptr<VideoReportBase> self = weak_from_this();
  listen(event_names::kOnInit, self, [](VideoReportBase& r, const std::any&) { r._reportT1(); });
  listen(event_names::kOnFirstFrame, self,
         [](VideoReportBase& r, const std::any&) { r._playSuccessReport(); });
  listen(event_names::kOnMediaInfoT3, self,
         [](VideoReportBase& r, const std::any&) { r._reportT3(); });
  listen(event_names::kOnError, self,
         [](VideoReportBase& r, const std::any& error) { r.trelkReportFail(error); });
}

// A resolution switch makes no difference to this stage: after the first play it is measured from
// the end of the last request.
void VideoReportBase::_reportT1() {
  if (m_isFirstPlay) {
    Trelk::success(playRecord(report_keys::kFirstT1, reportNow() - m_t0));
  } else {
    Trelk::success(playRecord(report_keys::kApiToT1, reportNow() - m_apiEndTime));
  }
}

void VideoReportBase::_playSuccessReport() {
  std::string_view message;
  double value = 0;
  if (m_isFirstPlay) {
    // Cleared even when the switch below replaces the message, so later stages no longer count as
    // a first play.
    m_isFirstPlay = false;
    message = report_keys::kFirstT2;
    value = reportNow() - m_t0;
  } else {
    message = report_keys::kApiToSuccess;
    value = reportNow() - m_apiEndTime;
  }
  // A switch takes precedence over both cases above. With `m_t0` at 1000, a switch at 5000 and the
  // frame at 5400, the value is 400 and not 4400.
  if (m_isToggle) {
    message = report_keys::kToggleSuccess;
    value = reportNow() - m_toggleStartTime;
  }
  Monitor monitor = playRecord(message, value);
  monitor.c3 = m_toggleResolution;
  Trelk::success(monitor);
}

// The precedence is the reverse of the play success report: here a first play wins over a switch.
// The result also depends on event order, because a T3 that arrives after the first frame finds
// `m_isFirstPlay` already cleared.
void VideoReportBase::_reportT3() {
  std::string_view message;
  double value = 0;
  if (m_isToggle) {
    message = report_keys::kToggleT3;
    value = reportNow() - m_toggleStartTime;
  } else {
    message = report_keys::kApiToT3;
    value = reportNow() - m_apiEndTime;
  }
  if (m_isFirstPlay) {
    message = report_keys::kFirstT3;
    value = reportNow() - m_t0;
  }
  Trelk::success(playRecord(message, value));
}

void VideoReportBase::trelkReportFail(const std::any& error) {
  Monitor monitor = playRecord(m_isToggle ? report_keys::kToggleFail : report_keys::kPlayFail, 0);
  // A failed play has no duration, so the placeholder 0 passed to playRecord is removed instead of
  // being sent as a measurement.
  monitor.value.reset();
  std::map<std::string, std::string> data;
  data[std::string(report_keys::kErrorText)] = describe(error);
  // The video is read again because the record keeps only its id and name. The codec keys are
  // added only when a resolution entry exists.
  if (const PlayedVideo video = playedVideo(); video.hasEntry) {
    data[std::string(report_keys::kAudioCodec)] =
        video.audioCodec.value_or(std::string(report_keys::kNoCodec));
    data[std::string(report_keys::kVideoCodec)] =
        video.videoCodec.value_or(std::string(report_keys::kNoCodec));
  }
  monitor.data = std::move(data);
  Trelk::fail(monitor);
}

void VideoReportBase::reportCaspenStatInfo(const std::map<std::string, std::string>& info) {
  Monitor monitor;
  monitor.msg = std::string(report_keys::kCaspenStatInfo);
  monitor.code = TrelkCode::caspenStatInfo;
  auto speed = Tools::parseDoubleText(textAt(info, report_keys::kAverageSpeed, ""));
  // A speed that does not parse to a finite number is sent as 0.0.
  monitor.value = speed && std::isfinite(*speed) ? *speed : 0.0;
  // In this record c1 and c2 carry the buffer count and duration as text, not the file id and name
  // they hold in the videoPlay records.
  monitor.c1 = textAt(info, report_keys::kBufferCount, report_keys::kZero);
  monitor.c2 = textAt(info, report_keys::kBufferDuration, report_keys::kZero);
  Trelk::success(monitor);
}

VideoReportBase& VideoReportBase::instance() {
  return VideoReportSlot::get();
}

// Replaces the reader as a whole. It runs at report time, so a record describes the video held
// then and not the one at installation.
void installPlayedVideo(std::function<PlayedVideo()> read) {
  playedVideoReader() = std::move(read);
}

void VideoReportBase::setInstance(std::shared_ptr<VideoReportBase> report) {
  VideoReportSlot::set(std::move(report));
}

}  // namespace vorna
