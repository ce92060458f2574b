/*
 * Receives the performance monitor's records, maps each to a log type with report keys, and sends
 * them to the native plugin over a method channel. upload() picks the mapping by the record's
 * dynamic type and passes the result to trelkUpload, which queues it until init has succeeded,
 * then adds the page's common parameters and spawns the call. The queue, the factory, the current
 * uploader and the navigator observer are process-wide, while settings, error times and frame
 * rates belong to one uploader's Core. The binding and the navigator observer at the end feed the
 * monitor with input, frame, lifecycle and route events.
 */
#include "trelk_uploader/trelk_uploader.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numeric>

#include "perfwatch/src/data/performance_data_center.h"
#include "perfwatch/src/upload_data/upload_records.h"
#include "perfwatch/src/utils/redact_url.h"
#include "perfwatch/upload_record.h"
#include "trelk_uploader/trelk_constants.h"
#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/ui/method_channel.h"
#include "vorna_video_paly/utils/one_decimal.h"

namespace trelk_uploader {
namespace {

using Json = nlohmann::ordered_json;

// Process-wide holders: current keeps the uploader of the last create() alive, and replacing it
// releases that share.
struct State {
  TrelkUploader::Factory factory;
  std::shared_ptr<TrelkUploader> current;
  std::shared_ptr<TrelkNavigatorObserver> observer;
};

State& state() {
  static State instance;
  return instance;
}

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset and gives the fallback.
  return value && *value ? std::string(value) : std::string(fallback);
}

// Error repeats are measured on the engine's monotonic clock, so a change of
// the calendar time neither silences nor repeats them.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             tulo::clock().now().time_since_epoch())
      .count();
}

tulo::EncodableMap encodable(const std::map<std::string, std::string>& texts) {
  tulo::EncodableMap map;
  for (const auto& [key, value] : texts)
    map[tulo::EncodableValue(key)] = tulo::EncodableValue(value);
  return map;
}

// The parameters are taken by value so that the coroutine owns them. The channel therefore stays
// alive until the reply arrives, even if the uploader is destroyed meanwhile.
QCoro::Task<> sendReport(std::shared_ptr<tulo::ui::MethodChannel> channel, std::string logType,
                         tulo::EncodableMap data) {
  try {
    tulo::EncodableMap arguments{
        {tulo::EncodableValue(app_monitor::kLogType), tulo::EncodableValue(logType)},
        {tulo::EncodableValue(app_monitor::kData), tulo::EncodableValue(std::move(data))}};
    QCoro::Task<tulo::EncodableValue> call = channel->invokeMethod(
        app_monitor::kTrelkReport, tulo::EncodableValue(std::move(arguments)));
    // The reply's value is dropped; awaiting it lets a failure surface here, where it is caught so
    // that it does not leave the spawned task.
    co_await std::move(call);
  } catch (...) {
    // The reply is not awaited by anyone: a failed report is only noted.
    std::fprintf(stderr, "trelk_uploader: report not delivered: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
  }
}

std::optional<std::string> queryOf(const std::string& address) {
  const std::size_t mark = address.find('?');
  if (mark == std::string::npos) return std::nullopt;
  // The query ends before the fragment: in "a?b=1#c" the mark is at 1 and the hash at 5, so 3
  // characters, "b=1", go through redactQuery. An address without "?" gives nullopt, one that ends
  // in "?" an empty query.
  const std::size_t fragment = address.find('#', mark);
  return perfwatch::redactQuery(address.substr(
      mark + 1, fragment == std::string::npos ? std::string::npos : fragment - mark - 1));
}

// An absent text becomes JSON null, which reportTexts leaves out, so the key is missing from the
// report and not empty.
Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

}  // namespace

TrelkSettings TrelkSettings::fromEnvironment() {
  // The values are positional and must follow the field order of TrelkSettings: id, key, business
  // id.
  return {environment(settings::kAppIdVariable, ""), environment(settings::kAppSecretVariable, ""),
          environment(settings::kBusinessIdVariable, settings::kDefaultBusinessId)};
}

// Held by shared_ptr because the init coroutine keeps its own share: the uploader can be destroyed
// while the plugin's answer is pending, and the coroutine still has valid data to work on.
struct TrelkUploader::Core {
  TrelkUploaderArgs args;
  TrelkSettings settings;
  std::shared_ptr<tulo::ui::MethodChannel> channel;
  // Set once "init" has succeeded; until then trelkUpload queues records and sends none.
  bool initialised = false;
  bool initStarted = false;
  Json extraCommonParams = Json::object();
  ResourceJudger resourceJudger = trelkDefaultResourceJudger;
  // Maps kind word plus message to the monotonic millisecond at which that error was last
  // accepted. A page view empties it.
  std::map<std::string, std::int64_t> errorTimes;
  // Rates gathered since the last scroll record, which averages and clears them.
  std::vector<double> frameRates;
};

// Leaves m_core null, which is why the other members test it before use: upload() then does
// nothing and initialised() is false.
TrelkUploader::TrelkUploader() = default;

TrelkUploader::TrelkUploader(const TrelkUploaderArgs& args, TrelkSettings settings,
                             tulo::BinaryMessenger* messenger)
    : m_core(std::make_shared<Core>()) {
  m_core->args = args;
  // init dereferences uid without a check, so an absent one becomes an empty text here.
  if (!m_core->args.uid) m_core->args.uid = std::string();
  m_core->settings = std::move(settings);
  m_core->channel = std::make_shared<tulo::ui::MethodChannel>(app_monitor::kChannel, messenger);
  // Registration comes before init has been answered. Records that arrive in between are not lost,
  // since trelkUpload puts them in the waiting queue.
  perfwatch::PerformanceDataCenter::instance().registerUploader(*this, subscribedUploadDataList());
  QCoro::Task<> starting = init(m_core);
  tulo::spawn(std::move(starting));
}

TrelkUploader::~TrelkUploader() {
  // Only an uploader with a Core registered itself, so a default-made one has nothing to undo.
  if (m_core) perfwatch::PerformanceDataCenter::instance().unregisterUploader(*this);
}

// These are the kinds requested from the data centre at registration. A new kind needs an entry
// here and a branch in upload(), which drops records it does not recognise.
std::vector<perfwatch::DataKind> TrelkUploader::subscribedUploadDataList() const {
  using namespace perfwatch;
  return {dataKind<PageTimeLineUploadData>(), dataKind<FrameFpsUploadData>(),
          dataKind<FpsUploadData>(),          dataKind<ScrollUploadData>(),
          dataKind<JankUploadData>(),         dataKind<ExceptionUploadData>(),
          dataKind<PageUpdateData>(),         dataKind<RequestUploadData>(),
          dataKind<BlankUploadData>(),        dataKind<CustomUploadData>()};
}

bool TrelkUploader::initialised() const {
  return m_core && m_core->initialised;
}

void TrelkUploader::setExtraCommonParams(Json params) {
  // Replaces the whole earlier set and does not merge with it. The new values also apply to
  // records still waiting, because the parameters are added at sending time.
  if (m_core) m_core->extraCommonParams = std::move(params);
}

void TrelkUploader::setResourceJudger(ResourceJudger judger) {
  // An empty function is accepted: upload() then treats each request as an API call.
  if (m_core) m_core->resourceJudger = std::move(judger);
}

// Shared by all uploaders and not tied to one Core, so records outlive a replaced uploader. They
// are sent by the uploader whose init succeeds next, with that uploader's settings and common
// parameters.
std::deque<TrelkRecord>& TrelkUploader::waitingRecords() {
  static std::deque<TrelkRecord> records;
  return records;
}

QCoro::Task<> TrelkUploader::init(std::shared_ptr<Core> core) {
  // Guards against a second "init" call while one is pending or after one has succeeded.
  if (core->initialised || core->initStarted) co_return;
  core->initStarted = true;
  namespace n = app_monitor;
  using V = tulo::EncodableValue;
  // The key goes only into this call's argument: never into a log line.
  tulo::EncodableMap arguments{{V(n::kAppId), V(core->settings.appId)},
                               {V(n::kAppSecret), V(core->settings.appSecret)},
                               {V(n::kPrd), V("")},
                               {V(n::kBver), V("")},
                               {V(n::kUid), V(*core->args.uid)},
                               {V(n::kIntl), V(false)},
                               {V(n::kIsVorna), V(false)}};
  try {
    QCoro::Task<tulo::EncodableValue> call =
        core->channel->invokeMethod(n::kInit, V(std::move(arguments)));
    co_await std::move(call);
  } catch (...) {
    // Clearing the flag lets init run again for this Core. The waiting records stay queued, and
    // the init of a later uploader can still send them.
    core->initStarted = false;
    std::fprintf(stderr, "trelk_uploader: the reporting plugin did not initialise: %s\n",
                 tulo::describeException(std::current_exception()).c_str());
    co_return;
  }
  // Must be set before the loop. Otherwise trelkUpload would put each record back in the queue
  // just emptied of it, and the loop would not end.
  core->initialised = true;
  auto& waiting = waitingRecords();
  while (!waiting.empty()) {
    // The record is moved out before pop_front destroys its slot. Taking from the front keeps the
    // order in which the records were made.
    TrelkRecord record = std::move(waiting.front());
    waiting.pop_front();
    trelkUpload(*core, std::move(record));
  }
}

void TrelkUploader::trelkUpload(Core& core, TrelkRecord record) {
  if (!core.initialised) {
    auto& waiting = waitingRecords();
    waiting.push_back(std::move(record));
    // "init" may never be answered: the queue keeps the newest records only.
    while (waiting.size() > kMaxWaiting) waiting.pop_front();
    return;
  }
  // Works on a copy of the record's keys; data that is not an object is replaced by an empty one,
  // so that keys can be assigned below.
  Json data = record.data.is_object() ? record.data : Json::object();
  const perfwatch::PageInfoData* page = record.source ? record.source->pageInfo.get() : nullptr;
  // Common and extra parameters are added only when the source has a page; without one, the report
  // carries just its own keys.
  if (page) {
    const std::string& name = page->name;
    const std::size_t mark = name.find('?');
    data["k_crver"] = core.args.tuloVersion;
    data["crver"] = core.args.tuloVersion;
    data["wk_engine_ver"] = core.args.engineTuloVersion;
    data["log_src"] = kLogSource;
    data["sdk_ver"] = kSdkVersion;
    data["w_bid"] = core.settings.businessId.empty() ? std::string(settings::kDefaultBusinessId)
                                                     : core.settings.businessId;
    // For the page name "shop/list?id=7" this is "shop/list", and "id=7" goes through redactQuery
    // into w_query. Without a "?" the mark is npos, so substr keeps the whole name.
    data["w_url"] = name.substr(0, mark);
    data["w_rel"] = core.args.appVersion;
    data["wl_pgcnt"] = page->index;
    data["w_frmid"] = page->serial;
    if (mark != std::string::npos) data["w_query"] = perfwatch::redactQuery(name.substr(mark + 1));
    // Runs last, so an extra parameter replaces a common one, or one of the record's own keys, of
    // the same name.
    for (const auto& [key, value] : core.extraCommonParams.items()) data[key] = value;
  }
  // The texts are built before the coroutine starts, so the sending task holds no reference to
  // core or to the record.
  QCoro::Task<> sending = sendReport(core.channel, record.logType, encodable(reportTexts(data)));
  tulo::spawn(std::move(sending));
}

// The casts are tried in order and the first match decides the log type and keys. A return inside
// a branch means that the record yields no report, either because it is incomplete or filtered
// out, or because it only adds to a running value.
void TrelkUploader::upload(const std::shared_ptr<perfwatch::BaseUploadData>& source) {
  if (!m_core || !source) return;
  using namespace perfwatch;
  Core& core = *m_core;
  TrelkRecord record{source, "", Json::object()};
  Json& data = record.data;
  if (dynamic_cast<const PageUpdateData*>(source.get())) {
    // A new page view forgets the earlier errors, so an error already reported on the last page is
    // sent again at once.
    core.errorTimes.clear();
    record.logType = log_types::kPageView;
  } else if (const auto* error = dynamic_cast<const ExceptionUploadData*>(source.get())) {
    // The same text identifies a repeat and is sent as w_msg, for example "Exception|bad index".
    const std::string key = trelkExceptionString(error->type) + "|" + error->message;
    const std::int64_t now = nowMillis();
    const auto sent = core.errorTimes.find(key);
    // An error accepted at 10000 ms is dropped at 14999 and sent again at 15000. A dropped repeat
    // does not renew the stored time, so a steadily recurring error still goes out about every
    // five seconds.
    if (sent != core.errorTimes.end() && now - sent->second < kErrorRepeatIntervalMs) return;
    core.errorTimes[key] = now;
    record.logType = log_types::kError;
    data["w_type"] = trelkExceptionType(error->type);
    data["w_msg"] = key;
    data["stack"] = error->stack;
  } else if (const auto* line = dynamic_cast<const PageTimeLineUploadData*>(source.get())) {
    const auto fp = line->points.find("fp");
    const auto fcp = line->points.find("fcp");
    const auto tti = line->points.find("tti");
    // All three points are needed: a timeline that lacks one is dropped whole, and the lookups
    // below may then dereference their iterators.
    if (fp == line->points.end() || fcp == line->points.end() || tti == line->points.end()) return;
    record.logType = log_types::kPageTime;
    data["wl_fp"] = fp->second->value;
    data["wl_fcp"] = fcp->second->value;
    data["wl_tti"] = tti->second->value;
    data["wk_first_start"] = line->firstStart ? "1" : "0";
  } else if (const auto* jank = dynamic_cast<const JankUploadData*>(source.get())) {
    record.logType = log_types::kJank;
    data["wl_fps"] = vorna::oneDecimalText(jank->fps);
    // Missing offsets become null, so reportTexts leaves the key out.
    data["wk_start_offset"] = jank->startOffsets ? Json(*jank->startOffsets) : Json();
    data["wk_end_offset"] = jank->endOffsets ? Json(*jank->endOffsets) : Json();
  } else if (const auto* frame = dynamic_cast<const FrameFpsUploadData*>(source.get())) {
    // Frame rates are only collected, for the next scroll report. Values that are not finite are
    // skipped, as a single one would spoil the mean.
    if (frame->fps && std::isfinite(*frame->fps)) core.frameRates.push_back(*frame->fps);
    return;
  } else if (const auto* scroll = dynamic_cast<const ScrollUploadData*>(source.get())) {
    // Rates of 50 and 60 give 55. The empty case is handled apart to avoid dividing by zero.
    const double mean = core.frameRates.empty()
                            ? 0.0
                            : std::accumulate(core.frameRates.begin(), core.frameRates.end(), 0.0) /
                                  static_cast<double>(core.frameRates.size());
    // Cleared before the check below, so a scroll that is not reported does not pass its rates on
    // to the next one.
    core.frameRates.clear();
    // Written as a negation so that NaN is rejected as well as zero and negative means.
    if (!(mean > 0)) return;
    record.logType = log_types::kScroll;
    data["wk_scolling"] = 1;
    data["wl_fps"] = vorna::oneDecimalText(mean);
    data["c1"] = scroll->jankTime;
  } else if (const auto* request = dynamic_cast<const RequestUploadData*>(source.get())) {
    const int kind = core.resourceJudger ? core.resourceJudger(request->address) : -2;
    const Json resource = urlWithoutQuery(request->address);
    // A status code of -1 is replaced by the request's message, or by "Error" if that is empty;
    // other codes go out as numbers.
    const Json status =
        request->statusCode == -1
            ? Json(request->message.empty() ? std::string("Error") : request->message)
            : Json(request->statusCode);
    // A negative kind marks an API call, which is reported whatever its status. Other kinds are
    // resources.
    if (kind < 0) {
      record.logType = log_types::kApi;
      data["w_res"] = resource;
      data["w_rc"] = status;
      data["w_rt"] = request->cost;
      data["w_method"] = request->method;
      data["w_msg"] = request->message;
      data["w_param"] = optionalText(queryOf(request->address));
    } else {
      // Resources are reported from status 400 up: a 404 goes out, a 304 does not.
      if (request->statusCode <= 399) return;
      record.logType = log_types::kResource;
      data["w_type"] = kind;
      data["w_res"] = resource;
      data["w_rc"] = status;
      data["w_rt"] = request->cost;
      data["w_method"] = request->method;
      data["w_param"] = optionalText(queryOf(request->address));
    }
  } else if (dynamic_cast<const BlankUploadData*>(source.get())) {
    // A blank page has no keys of its own; the report consists of the parameters trelkUpload adds.
    record.logType = log_types::kBlankPage;
  } else if (const auto* custom = dynamic_cast<const CustomUploadData*>(source.get())) {
    // Positional initialisation: the order here must match the fields of CustomEvent. The log type
    // and keys then come from toUploadRecord.
    CustomEvent event{custom->message,    custom->category,   custom->value,
                      custom->success,    custom->dimension1, custom->dimension2,
                      custom->dimension3, custom->dimension4, custom->dimension5,
                      custom->data};
    UploadRecord mapped = toUploadRecord(event);
    record.logType = mapped.logType;
    data = std::move(mapped.data);
  } else {
    return;
  }
  trelkUpload(core, std::move(record));
}

TrelkUploader& TrelkUploader::create(const TrelkUploaderArgs& args) {
  State& s = state();
  // Without a factory, or if it returns null, the real uploader is made below from the
  // environment's settings.
  auto made = s.factory ? s.factory(args) : nullptr;
  // The previous uploader goes first: it unregisters before the new one
  // registers.
  s.current.reset();
  s.current = made ? std::move(made)
                   : std::make_shared<TrelkUploader>(args, TrelkSettings::fromEnvironment());
  // The reference is valid until the next create() or setFactory(), either of which drops this
  // owner.
  return *s.current;
}

TrelkUploader* TrelkUploader::current() {
  return state().current.get();
}

void TrelkUploader::setFactory(Factory factory) {
  state().factory = std::move(factory);
  // The uploader made with the old factory is released too, so current() returns nullptr until the
  // next create().
  state().current = nullptr;
}

void TrelkPerformanceTuloBinding::dispatchEvent(const perfwatch::PointerEvent& event) {
  // The standard handling runs first, so the monitor sees the input after the application has
  // dealt with it.
  PerformanceTuloBinding::dispatchEvent(event);
  perfwatch::Performance::instance().pushEvent(perfwatch::UserInputEvent{event});
}

void TrelkPerformanceTuloBinding::handleBeginFrame(std::chrono::microseconds timeStamp) {
  // Pushed before the standard handling, so that the work done in it falls between the monitor's
  // beginFrame and endFrame events.
  perfwatch::Performance::instance().pushEvent(
      perfwatch::RenderEvent{perfwatch::RenderEventType::beginFrame, nullptr});
  PerformanceTuloBinding::handleBeginFrame(timeStamp);
}

void TrelkPerformanceTuloBinding::handleDrawFrame(
    const std::shared_ptr<const perfwatch::RenderNode>& root) {
  PerformanceTuloBinding::handleDrawFrame(root);
  // Pushed after the drawing, together with the root that was drawn, to close the frame opened in
  // handleBeginFrame.
  perfwatch::Performance::instance().pushEvent(
      perfwatch::RenderEvent{perfwatch::RenderEventType::endFrame, root});
}

void TrelkPerformanceTuloBinding::handleAppLifecycleStateChanged(
    perfwatch::AppLifecycleState lifecycle) {
  PerformanceTuloBinding::handleAppLifecycleStateChanged(lifecycle);
  using perfwatch::AppLifecycleState;
  using perfwatch::AppStatusEventType;
  // Resumed is reported as appear, paused and detached both as disappear. Other states reach only
  // the standard handling.
  if (lifecycle == AppLifecycleState::resumed) {
    perfwatch::Performance::instance().pushEvent(
        perfwatch::AppStatusEvent{AppStatusEventType::appear});
  } else if (lifecycle == AppLifecycleState::paused || lifecycle == AppLifecycleState::detached) {
    perfwatch::Performance::instance().pushEvent(
        perfwatch::AppStatusEvent{AppStatusEventType::disappear});
  }
}

void TrelkNavigatorObserver::didPush(const tulo::ui::Route& route,
                                     const tulo::ui::Route* previousRoute) {
  auto page = std::make_shared<perfwatch::PageInfoData>();
  if (route.name()) {
    page->name = *route.name();
  } else {
    const std::string previous =
        previousRoute && previousRoute->name() ? *previousRoute->name() : std::string();
    // An unnamed route of kind "dialog" pushed over "home" becomes "home/_/dialog". With no named
    // route before it, the name is "/_/dialog".
    page->name = previous + "/_/" + route.kind();
  }
  perfwatch::Performance::instance().pushEvent(
      perfwatch::RouterEvent{perfwatch::RouterEventType::push, std::move(page)});
}

// The routes are ignored: the event carries no page, so the monitor has to know itself which page
// is on top.
void TrelkNavigatorObserver::didPop(const tulo::ui::Route&, const tulo::ui::Route*) {
  perfwatch::Performance::instance().pushEvent(
      perfwatch::RouterEvent{perfwatch::RouterEventType::pop, nullptr});
}

TrelkNavigatorObserver& TrelkNavigatorObserver::singleInstance() {
  auto& observer = state().observer;
  if (!observer) observer = std::make_shared<TrelkNavigatorObserver>();
  return *observer;
}

void TrelkNavigatorObserver::setSingleInstance(std::shared_ptr<TrelkNavigatorObserver> observer) {
  // Drops the shared hold on the earlier observer, so references from singleInstance() may no
  // longer be valid. After nullptr, the next singleInstance() makes a new one.
  state().observer = std::move(observer);
}

}  // namespace trelk_uploader
