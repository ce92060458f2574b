/*
 * Runs the AI summary page's asynchronous work as store thunks: entry check, submit, result
 * polling, retry of one task, document export and reset. Task query results meet in
 * _handleDocResult, which reports statistics and writes new view models into the aiSummary slice.
 * Polling is a chain: poll arms the one shared timer, its firing queries the running tasks, and
 * the next poll follows until no running task with a wait is left. The video can change during an
 * await, so the fid a thunk started with is compared with the current one before a late reply may
 * change the slice.
 */
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"

#include <tulo/error_zone.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>

#include "vorna_video_paly/biz/ai/ai_summary_api.h"
#include "vorna_video_paly/biz/ai/ai_summary_keys.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna::ai {
namespace {

using std::chrono::milliseconds;
constexpr char kAiSummaryActionsTag[] = "AISummary";
constexpr milliseconds kExportedToastDuration{3000};

// The module's one result-poll timer. Never destroyed, so that no timer is
// cancelled on an engine clock that is already gone at exit.
tulo::Timer& pollingTimer() {
  static auto* timer = new tulo::Timer;
  return *timer;
}

int& pollsUnderway() {
  static int count = 0;
  return count;
}

// Counts one fired poll for its lifetime.
struct PollUnderway {
  // Tied to a local of pollOnce, the count drops on every way out, early co_return and exception
  // included. A copy would count down twice for one count up, hence no copying.
  PollUnderway() { ++pollsUnderway(); }
  ~PollUnderway() { --pollsUnderway(); }
  PollUnderway(const PollUnderway&) = delete;
  PollUnderway& operator=(const PollUnderway&) = delete;
};

TimePoint now() {
  return tulo::clock().now();
}

std::int64_t msSince(TimePoint start) {
  return std::chrono::duration_cast<milliseconds>(now() - start).count();
}

// `asked`: the video arguments to report with in place of the current
// video's (a reply that came in after a switch belongs to the video it was
// asked for).
void report(const Stat& stat, const JsonMap& extra = {}, const JsonMap* asked = nullptr) {
  JsonMap args = asked ? *asked : videoQueries().statBizArgs();
  for (const auto& [key, value] : extra) args[key] = value;
  videoStat().report(stat, std::move(args));
}

void update(Store& store, AISummaryUpdate values) {
  store.dispatch(AISummaryUpdateAction(std::move(values)));
}

void updateStatus(Store& store, AISummaryPageStatus status) {
  AISummaryUpdate values;
  values.pageStatus = status;
  update(store, std::move(values));
}

void updateError(Store& store, AIPageErr error) {
  AISummaryUpdate values;
  values.pageStatus = AISummaryPageStatus::err;
  values.pageErr = std::optional<AIPageErr>(std::move(error));
  update(store, std::move(values));
}

// strongToast spawns this coroutine and does not wait for its outcome, so a std::exception from
// the toast ends as a log line here.
QCoro::Task<> strongToastQuietly(QString message, StrongToastArgs args) {
  try {
    QCoro::Task<> shown = Toast::strongToast(message, std::move(args));
    co_await std::move(shown);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("toast: ") + e.what(), kAiSummaryActionsTag, false);
  }
}

void strongToast(const std::string& message, StrongToastArgs args = {}) {
  auto task = strongToastQuietly(QString::fromStdString(message), std::move(args));
  tulo::spawn(std::move(task));
}

void failToast(const std::string& message) {
  StrongToastArgs args;
  args.icon = Toast::kFailIcon;
  strongToast(message, std::move(args));
}

std::string describe(std::exception_ptr failure) {
  return tulo::describeException(failure);
}

// How the steps of a thunk failed: the text of the log line and, for a call
// that the server answered, the decoded body of the answer (none for a
// transport failure or a reply that could not be read). A fault fails the
// steps as a failed call without an answer does.
struct Failure {
  std::string text;
  std::optional<Json> body;
};

// A response means the server answered, and its body can still carry a code and a message, which
// the callers use. Without one they fall back to the connection check or a default text.
Failure failureOf(const CallError& error) {
  if (error.error.response) return {error.describe(), error.error.response->data};
  return {error.describe(), std::nullopt};
}

Failure faultOf(std::exception_ptr fault) {
  return {describe(fault), std::nullopt};
}

// No connection: the network error; a connection: the default error.
QCoro::Task<AIPageErr> connectivityErr() {
  QCoro::Task<std::string> asked = Connectivity::instance().checkConnectivity();
  const std::string kind = co_await std::move(asked);
  co_return Connectivity::connected(kind) ? AIPageErr::defaultErr() : AIPageErr::netErr();
}

// Whether the video changed since a call for `fid` was made: its reply
// belongs to that earlier video and is dropped, leaving the slice to the
// video shown now.
bool otherVideo(const Store& store, const std::string& fid) {
  return store.state().video.fid != fid;
}

// A failed entry check or submit without a response body.
QCoro::Task<> showConnectivityErr(Store& store, std::string fid) {
  QCoro::Task<AIPageErr> judged = connectivityErr();
  AIPageErr error = co_await std::move(judged);
  // The fid is compared after the connection check, because the video may have changed during that
  // wait too.
  if (otherVideo(store, fid)) co_return;
  updateError(store, std::move(error));
}

// Turns a raw response into a reply and passes a call error through unchanged. A reply whose
// isFail() is true is therefore still a value here, and callers have to test for it; only a failed
// call is on the error side.
QCoro::Task<CallResult<AIDocReply>> call(QCoro::Task<CallResult<dio::Response>> request) {
  CallResult<dio::Response> response = co_await std::move(request);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return AIDocReply(std::move(response->data));
}

std::string statModule(AITaskType type) {
  static const std::map<AITaskType, std::string> modules = {
      {AITaskType::fullText, "asr"},
      {AITaskType::fullTextAbstract, "abstract"},
      {AITaskType::sectionSummary, "section"},
      {AITaskType::xmind, "mindmap"},
  };
  auto found = modules.find(type);
  return found == modules.end() ? std::string("unknow") : found->second;
}

// Only the section task has chapters to count; the others send null in place of a number, which
// keeps "not applicable" apart from zero.
Json sectionNum(const AITask& task) {
  if (task.type != AITaskType::sectionSummary) return keys::kNull;
  const JsonMap detail =
      ToolsExt::getJsonMap(Tools::parseJsonMap(*task.json), keys::kAutoChaptersDetail);
  return ToolsExt::getList(detail, keys::kAutoChapters).size();
}

void sendMonitor(const AITask& task, std::int64_t costMs, const std::string& fid,
                 bool isFirstPolling) {
  Monitor monitor;
  monitor.code = TrelkCode::aiDoc;
  monitor.value = static_cast<double>(costMs);
  monitor.c1 = fid;
  monitor.c2 = task.taskId;
  monitor.c3 = std::string(name(task.type));
  monitor.c4 = std::string(name(task.status));
  switch (task.status) {
    case AITaskStatus::fail:
    case AITaskStatus::notSupport:
    case AITaskStatus::notExist:
      monitor.msg = keys::kTrelkFailed;
      Trelk::fail(monitor);
      break;
    case AITaskStatus::running:
      // The running state is monitored on the first poll of a chain only: a task that finishes on
      // the fourth poll gives one polling record and one polled record, not three and one.
      if (!isFirstPolling) break;
      monitor.msg = keys::kTrelkPolling;
      Trelk::success(monitor);
      break;
    case AITaskStatus::success:
      monitor.msg = keys::kTrelkPolled;
      Trelk::success(monitor);
      break;
  }
}

bool running(const std::shared_ptr<AITask>& task) {
  return task && task->status == AITaskStatus::running;
}

// ---- The thunk bodies ----

// The steps of the entry check: the check, the results of its tasks and the
// polling of the running ones; the call that failed, if one did.
QCoro::Task<CallResult<void>> checkEntrySteps(Store& store, std::string fid, TimePoint start,
                                              const JsonMap& askedFor) {
  // `askedFor` is a reference into checkEntry's frame, which stays alive because checkEntry awaits
  // these steps.
  QCoro::Task<CallResult<AIDocReply>> asked = call(checkAIDocSupport(fid));
  const CallResult<AIDocReply> reply = co_await std::move(asked);
  if (!reply) co_return std::unexpected(reply.error());
  // A reply for the video before a switch still gives its statistics, for
  // that video; the slice stays the new video's.
  const bool stale = otherVideo(store, fid);
  const JsonMap* statArgs = stale ? &askedFor : nullptr;
  AISummaryPageStatus status = genStatusByAICheck(*reply);
  if (status == AISummaryPageStatus::notSupport) {
    report(AISummaryStat::customLoadingResult,
           {{keys::kModule, keys::kModuleAiSummary},
            {keys::kLoadingResult, keys::kFail},
            {keys::kLoadingStatus, 4},
            {keys::kTimeConsuming, 0},
            {keys::kErrorMsg, keys::kSubmitSupportFalse}},
           statArgs);
  } else {
    report(AISummaryStat::expoTabAISummary, {}, statArgs);
  }
  if (stale) co_return CallResult<void>();
  const JsonMap data = reply->serverData();
  const bool granted = ToolsExt::getBool(data, keys::kGrantStatus);
  // The grant outranks the checked status: without it the page becomes notSubmit even if tasks
  // exist, and then no results are queried below.
  if (!granted) status = AISummaryPageStatus::notSubmit;
  AISummaryUpdate values;
  values.pageStatus = status;
  values.grantStatus = granted;
  values.manuscript = std::optional<Indirect<Json>>(
      Indirect<Json>(Json(ToolsExt::getJsonMap(data, keys::kManuscript))));
  update(store, std::move(values));
  // Results are fetched once right away, with no wait. As fromSubmitOrPoll and enableTrelk are
  // both false, the statistics carry content type "1" and no monitor record goes out.
  if (status == AISummaryPageStatus::success || status == AISummaryPageStatus::generating) {
    QCoro::Task<CallResult<AIDocReply>> queried = call(queryAIDocResult(genTaskIds(*reply), fid));
    const CallResult<AIDocReply> result = co_await std::move(queried);
    if (!result) co_return std::unexpected(result.error());
    _handleDocResult(*result, store, msSince(start), fid, false, false, false, &askedFor);
  }
  // Polling starts only while isDocTab() holds. Awaiting this dispatch lasts until the timer is
  // armed, not until the tasks finish; clickTab can start a chain for a tab opened later.
  if (store.state().window.isDocTab()) {
    QCoro::Task<> polling = store.dispatch(PollingDocTaskAction(fid, start, true));
    co_await std::move(polling);
  }
  co_return CallResult<void>();
}

QCoro::Task<> checkEntry(Store& store) {
  const TimePoint start = now();
  const std::string fid = store.state().video.fid;
  const JsonMap askedFor = videoQueries().statBizArgs();
  // The failure is stored and handled after the try block because C++ forbids co_await inside a
  // catch handler, and showing a connection error needs one. submit has the same shape.
  std::optional<Failure> failure;
  try {
    QCoro::Task<CallResult<void>> steps = checkEntrySteps(store, fid, start, askedFor);
    const CallResult<void> done = co_await std::move(steps);
    if (!done) failure = failureOf(done.error());
  } catch (...) {
    failure = faultOf(std::current_exception());
  }
  if (!failure) co_return;
  VnConsole::error("check failed: " + failure->text, kAiSummaryActionsTag, false);
  if (otherVideo(store, fid)) co_return;
  // With a body, the toast shows the server's text only for the codes errorMsgMap lets through and
  // a default otherwise, while the page error gets the server's message either way.
  if (failure->body) {
    const AIDocReply reply(std::move(*failure->body));
    toastDetached(QString::fromStdString(
        errorMsgMap(reply.bizErrCode(), reply.msg()).value_or(keys::kDefaultErrMsg)));
    updateError(store, AIPageErr::bizErr(reply.msg()));
    co_return;
  }
  QCoro::Task<> shown = showConnectivityErr(store, fid);
  co_await std::move(shown);
}

std::string userRight(const Store& store) {
  return ToolsExt::getString(Tools::parseJsonMap(*store.state().user.userInfo),
                             keys::kUserRightInfo);
}

// The steps of a submit: the submit, after the server's wait the results of
// its tasks, then the polling; the call that failed, if one did.
QCoro::Task<CallResult<void>> submitSteps(Store& store, std::string fid, TimePoint start,
                                          const JsonMap& askedFor) {
  QCoro::Task<CallResult<AIDocReply>> submitted = call(submitAIDocTask(userRight(store), fid));
  const CallResult<AIDocReply> reply = co_await std::move(submitted);
  if (!reply) co_return std::unexpected(reply.error());
  // A reply for the video before a switch gives its statistics only.
  const bool stale = otherVideo(store, fid);
  const JsonMap* statArgs = stale ? &askedFor : nullptr;
  if (reply->isFail()) {
    report(AISummaryStat::customGenerationResult,
           {{keys::kTaskType, 0}, {keys::kTaskStatus, 3}, {keys::kErrorCode, reply->bizErrCode()}},
           statArgs);
    if (stale) co_return CallResult<void>();
    // A refused submit shows the server's message instead of loading for good.
    updateError(store, AIPageErr::bizErr(reply->msg()));
    co_return CallResult<void>();
  }
  const JsonMap data = reply->serverData();
  std::vector<std::string> ids;
  // One report goes out for each listed task; a failed one adds its error code. Failed ids go into
  // `ids` as well, so the query below covers the whole list.
  for (const auto& task : readTaskList(ToolsExt::getList(data, keys::kTaskList))) {
    JsonMap args = {{keys::kTaskType, task->taskType},
                    {keys::kTaskStatus, task->statusValue},
                    {keys::kTaskId, task->taskId}};
    if (task->status == AITaskStatus::fail) args[keys::kErrorCode] = task->errorCode;
    report(AISummaryStat::customGenerationResult, args, statArgs);
    ids.push_back(task->taskId);
  }
  if (stale) co_return CallResult<void>();
  const std::int64_t gap = ToolsExt::getInt(data, keys::kTqGap);
  // The wait comes from the reply, in milliseconds; 0 or less queries at once. If the video
  // changes meanwhile, _handleDocResult notices it and reports with `askedFor`.
  if (gap > 0) co_await tulo::delay(milliseconds(gap));
  QCoro::Task<CallResult<AIDocReply>> queried = call(queryAIDocResult(ids, fid));
  const CallResult<AIDocReply> result = co_await std::move(queried);
  if (!result) co_return std::unexpected(result.error());
  _handleDocResult(*result, store, msSince(start), fid, true, false, false, &askedFor);
  QCoro::Task<> polling = store.dispatch(PollingDocTaskAction(fid, start, true));
  co_await std::move(polling);
  co_return CallResult<void>();
}

QCoro::Task<> submit(Store& store) {
  const TimePoint start = now();
  const std::string fid = store.state().video.fid;
  const JsonMap askedFor = videoQueries().statBizArgs();
  // Set before the first await, so the page is in the generating state while the request is still
  // on its way; a failure for the same video replaces it with an error.
  updateStatus(store, AISummaryPageStatus::generating);
  std::optional<Failure> failure;
  try {
    QCoro::Task<CallResult<void>> steps = submitSteps(store, fid, start, askedFor);
    const CallResult<void> done = co_await std::move(steps);
    if (!done) failure = failureOf(done.error());
  } catch (...) {
    failure = faultOf(std::current_exception());
  }
  if (!failure) co_return;
  VnConsole::error("submit failed: " + failure->text, kAiSummaryActionsTag, false);
  if (otherVideo(store, fid)) co_return;
  if (failure->body) {
    updateError(store, AIPageErr::bizErr(AIDocReply(std::move(*failure->body)).msg()));
    co_return;
  }
  QCoro::Task<> shown = showConnectivityErr(store, fid);
  co_await std::move(shown);
}

// One firing of the polling timer: the query of the chain's tasks, then the
// next link of the chain. A failed query is reported to the error zone the
// timer ran in, and the chain goes on at the server's pace.
QCoro::Task<> pollOnce(Store& store, std::string fid, TimePoint start, bool isFirstPolling,
                       std::vector<std::string> ids, tulo::ErrorZone zone) {
  // The fid, the ids and the zone are by-value parameters, so the coroutine keeps its own copies
  // after the timer callback that started it has returned.
  const PollUnderway underway;
  // Leaving the tab or the video ends the chain here, with no next link; clickTab can start a new
  // one when the tab is opened again.
  if (!store.state().window.isDocTab()) co_return;
  if (store.state().video.fid != fid) co_return;
  const JsonMap askedFor = videoQueries().statBizArgs();
  try {
    QCoro::Task<CallResult<AIDocReply>> queried = call(queryAIDocResult(ids, fid));
    const CallResult<AIDocReply> result = co_await std::move(queried);
    if (result) {
      _handleDocResult(*result, store, msSince(start), fid, true, true, isFirstPolling, &askedFor);
    } else {
      zone.report(std::make_exception_ptr(result.error().error));
    }
  } catch (...) {
    zone.report(std::current_exception());
  }
  // Goes on after a failed query as well: the slice still lists the tasks as running with their
  // old gap, so poll arms the same wait again. After a successful one, poll reads the states just
  // written and stops if none is running.
  QCoro::Task<> next = store.dispatch(PollingDocTaskAction(fid, start, false));
  co_await std::move(next);
}

QCoro::Task<> poll(Store& store, std::string fid, TimePoint start, bool isFirstPolling) {
  // A chain of an earlier video ends here and leaves the current chain alone.
  if (store.state().video.fid != fid) co_return;
  // One timer serves the module, so a new chain cuts off the pending link of the one before it and
  // at most one next poll is waiting.
  pollingTimer().cancel();
  std::vector<std::string> ids;
  std::int64_t delay = 0;
  for (const auto& task : store.state().aiSummary->tasks()) {
    // A single query serves the running tasks and waits for the longest gap: 3000 and 5000 ms give
    // one poll after 5000 ms with both ids. A task without an id cannot be asked for and is left
    // out.
    if (!running(task) || task->taskId.empty()) continue;
    ids.push_back(task->taskId);
    delay = std::max(delay, task->tqGap);
  }
  // The chain ends when nothing is running or no running task brings a positive gap; a zero wait
  // would otherwise fire queries back to back.
  if (ids.empty() || delay <= 0) co_return;
  Store* target = &store;
  pollingTimer() =
      tulo::Timer::singleShot(milliseconds(delay), [target, fid, start, isFirstPolling, ids] {
        auto task = pollOnce(*target, fid, start, isFirstPolling, ids, tulo::ErrorZone::current());
        tulo::spawn(std::move(task));
      });
}

// Puts the retried task back to running in the slice: the held record
// changes in place, and a record rebuilt from its JSON replaces the view
// model so that the screens redraw.
void showRetried(Store& store, const std::shared_ptr<AITask>& task) {
  task->status = AITaskStatus::running;
  task->msg = keys::kGenerating;
  std::shared_ptr<AITask> rebuilt = task->rebuild(*task->json);
  // The JSON still holds the state it was parsed from, because the lines above changed only the
  // record's fields; the rebuilt record needs the same override.
  rebuilt->status = AITaskStatus::running;
  rebuilt->msg = keys::kGenerating;
  const auto& slice = *store.state().aiSummary;
  AISummaryUpdate values;
  if (auto full = std::dynamic_pointer_cast<AIFullTextTask>(rebuilt)) {
    values.fullText = std::make_shared<const VMFullText>(VMFullText{full});
  } else if (auto abstract = std::dynamic_pointer_cast<AIFullTextAbstractTask>(rebuilt)) {
    values.fullTextAbstract =
        std::make_shared<const VMFullTextAbstract>(VMFullTextAbstract{abstract});
  } else if (auto chapters = std::dynamic_pointer_cast<AISectionSummaryTask>(rebuilt)) {
    // Chapters and mind map share one view model, so replacing one half starts from the model in
    // the slice and keeps the other. With no such model there is nothing to update.
    if (!slice.sectionSummary) return;
    values.sectionSummary =
        std::make_shared<const VMSectionSummary>(slice.sectionSummary->copyWith(chapters));
  } else if (auto mind = std::dynamic_pointer_cast<AIMindTask>(rebuilt)) {
    if (!slice.sectionSummary) return;
    values.sectionSummary = std::make_shared<const VMSectionSummary>(
        slice.sectionSummary->copyWith(std::nullopt, mind));
  } else {
    return;
  }
  update(store, std::move(values));
}

QCoro::Task<> retry(Store& store, std::shared_ptr<AITask> task) {
  if (!task) co_return;
  const TimePoint start = now();
  const std::string fid = store.state().video.fid;
  const JsonMap askedFor = videoQueries().statBizArgs();
  // Stays false for a refused reply, a failed call and an exception alike, so the three end in the
  // same toast; only the latter two are logged.
  bool accepted = false;
  try {
    QCoro::Task<CallResult<AIDocReply>> asked = call(retrySubmitAIDocTask({task->taskId}, fid));
    const CallResult<AIDocReply> reply = co_await std::move(asked);
    if (reply) {
      accepted = reply->isSuccess();
    } else {
      VnConsole::error("retry failed: " + reply.error().describe(), kAiSummaryActionsTag, false);
    }
  } catch (...) {
    VnConsole::error("retry failed: " + describe(std::current_exception()), kAiSummaryActionsTag,
                     false);
  }
  // Checked after the call: once another video is shown, neither the toast nor the change to the
  // slice may appear.
  if (otherVideo(store, fid)) co_return;
  // A refused retry is a failed one: the task keeps its status.
  if (!accepted) {
    toastDetached(keys::kRetryFailed);
    co_return;
  }
  showRetried(store, task);
  // The rebuilt record carries the failed task's wait (often 0), which would
  // end polling at once: the task's fresh state comes from one query first.
  try {
    // A failure here is only logged: the retry itself was accepted, and polling is still started
    // below with whatever wait the slice holds.
    QCoro::Task<CallResult<AIDocReply>> queried = call(queryAIDocResult({task->taskId}, fid));
    const CallResult<AIDocReply> result = co_await std::move(queried);
    if (result) {
      _handleDocResult(*result, store, msSince(start), fid, true, false, false, &askedFor);
    } else {
      VnConsole::error("query after retry failed: " + result.error().describe(),
                       kAiSummaryActionsTag, false);
    }
  } catch (...) {
    VnConsole::error("query after retry failed: " + describe(std::current_exception()),
                     kAiSummaryActionsTag, false);
  }
  QCoro::Task<> polling = store.dispatch(PollingDocTaskAction(fid, start, true));
  co_await std::move(polling);
}

// An export that the server answered: the failure toast for a refused one,
// the success toast with its button otherwise.
void showExported(const AIDocReply& reply, const std::string& format, const std::string& taskId,
                  TimePoint start) {
  if (reply.isFail()) {
    failToast(keys::kExportFailed);
    report(AISummaryStat::customExportResult,
           {{keys::kExportFormat, format}, {keys::kResult, keys::kFail}, {keys::kTaskId, taskId}});
    return;
  }
  const JsonMap data = reply.serverData();
  const std::string exportedFid = ToolsExt::getString(data, keys::kFid);
  const std::string dirFid = ToolsExt::getString(data, keys::kPdirFid);
  report(AISummaryStat::expoExportToast, {{keys::kExportFormat, format}});
  report(AISummaryStat::customExportResult, {{keys::kExportFormat, format},
                                             {keys::kResult, keys::kSuccess},
                                             {keys::kTaskId, taskId},
                                             {keys::kTimeConsuming, msSince(start)}});
  StrongToastArgs args;
  args.icon = Toast::kSuccessIcon;
  args.buttonText = QString::fromUtf8(keys::kGoSee);
  args.duration = kExportedToastDuration;
  // Runs when the user taps, after this function has returned, so it captures copies. The video is
  // paused before the directory is opened.
  args.onButtonTap = [format, exportedFid, dirFid] {
    report(AISummaryStat::clickExportToast, {{keys::kExportFormat, format}});
    videoCommands().pause();
    auto opened = bridge4uvo().openPdirDirectory(exportedFid, dirFid);
    tulo::spawn(std::move(opened));
  };
  strongToast(keys::kExported, std::move(args));
}

QCoro::Task<> exportDoc(Store& store, DocPanelExportOption option) {
  strongToast(keys::kExporting);
  const TimePoint start = now();
  const std::string fid = store.state().video.fid;
  const std::string title = store.state().video.fileTitle();
  const auto& fullText = store.state().aiSummary->fullText;
  if (!fullText || !fullText->task) co_return;
  // Copied out before the first await, since `fullText` refers into the slice, which another
  // update can replace while the export runs.
  const std::string taskId = fullText->task->taskId;
  const std::string format = option.statName();
  const std::string fileName = title + keys::kDocSuffix + std::string(name(option.type));
  std::optional<Failure> failure;
  try {
    QCoro::Task<CallResult<AIDocReply>> exported =
        call(exportAIDoc(fileName, taskId, static_cast<std::int64_t>(option.type), fid));
    const CallResult<AIDocReply> reply = co_await std::move(exported);
    if (reply) {
      showExported(*reply, format, taskId, start);
    } else {
      failure = failureOf(reply.error());
    }
  } catch (...) {
    failure = faultOf(std::current_exception());
  }
  if (!failure) co_return;
  VnConsole::error("export failed: " + failure->text, kAiSummaryActionsTag, false);
  const std::optional<Json>& body = failure->body;
  std::string message = keys::kExportFailed;
  // 95009 has a fixed text even when the server sends a message. Another code shows the server's
  // message if it has one, and an empty message or no body leaves the general failure text.
  if (body) {
    const AIDocReply reply(*body);
    if (reply.bizErrCode() == 95009) {
      message = keys::kExportNoSpace;
    } else if (!reply.msg().empty()) {
      message = reply.msg();
    }
  }
  failToast(message);
  // The error code is -1 when the failure brought no body from the server.
  report(AISummaryStat::customExportResult,
         {{keys::kExportFormat, format},
          {keys::kResult, keys::kFail},
          {keys::kTaskId, taskId},
          {keys::kErrorCode, body ? AIDocReply(*body).bizErrCode() : -1}});
}

QCoro::Task<> clickTab(Store& store) {
  const std::string fid = store.state().video.fid;
  const VideoAISummaryPageState slice = *store.state().aiSummary;
  switch (slice.pageStatus) {
    case AISummaryPageStatus::idle: {
      // Idle with results present goes straight to success and polls for what is still running.
      // Without results the entry check runs, and it starts polling itself, so that path returns.
      const bool holdsResults =
          slice.fullTextAbstract ||
          (slice.sectionSummary && (slice.sectionSummary->model || slice.sectionSummary->mind)) ||
          (slice.fullText && slice.fullText->task);
      if (!holdsResults) {
        updateStatus(store, AISummaryPageStatus::dataRequesting);
        QCoro::Task<> checked = store.dispatch(checkAISummaryEntry());
        co_await std::move(checked);
        co_return;
      }
      updateStatus(store, AISummaryPageStatus::success);
      break;
    }
    case AISummaryPageStatus::generating:
    case AISummaryPageStatus::success:
      break;
    // The remaining states, such as a request under way or an error, have nothing to poll; a
    // second click during dataRequesting does not start a second check.
    default:
      co_return;
  }
  QCoro::Task<> polling = store.dispatch(PollingDocTaskAction(fid, now(), true));
  co_await std::move(polling);
}

QCoro::Task<> openPanel(Store& store) {
  WindowStateUpdate window;
  window.windowStyle = WindowStyle::panel;
  window.panelState = PanelState::document;
  // The window state is awaited first because the tab action's check and polls test isDocTab().
  QCoro::Task<> opened = store.dispatch(updateWindowState(window));
  co_await std::move(opened);
  QCoro::Task<> shown = store.dispatch(ClickAISummayTabAction());
  co_await std::move(shown);
}

QCoro::Task<> clean(Store& store) {
  // Stops the pending link only. A poll that has fired goes on, and once the video has changed,
  // the fid test keeps its reply out of the slice.
  pollingTimer().cancel();
  AISummaryUpdateAction reset;
  reset.pageStatus = AISummaryPageStatus::idle;
  reset.forceUpdate = true;
  store.dispatch(std::move(reset));
  co_return;
}

}  // namespace

// The order of the tests decides: a failed reply is err, then both support flags off is
// notSupport, then an empty list is notSubmit. Generating needs each task to be running, so three
// running and one finished already count as success.
AISummaryPageStatus genStatusByAICheck(const AIDocReply& reply) {
  if (reply.isFail()) return AISummaryPageStatus::err;
  const JsonMap manuscript = ToolsExt::getJsonMap(reply.serverData(), keys::kManuscript);
  if (!ToolsExt::getBool(manuscript, keys::kEntrySupport) &&
      !ToolsExt::getBool(manuscript, keys::kSubmitSupport)) {
    return AISummaryPageStatus::notSupport;
  }
  const auto tasks = readTaskList(ToolsExt::getList(manuscript, keys::kTaskList));
  if (tasks.empty()) return AISummaryPageStatus::notSubmit;
  return std::all_of(tasks.begin(), tasks.end(), running) ? AISummaryPageStatus::generating
                                                          : AISummaryPageStatus::success;
}

// Takes the ids in list order whatever the task's status, so finished tasks are part of the first
// result query too.
std::vector<std::string> genTaskIds(const AIDocReply& reply) {
  const JsonMap manuscript = ToolsExt::getJsonMap(reply.serverData(), keys::kManuscript);
  std::vector<std::string> ids;
  for (const auto& task : readTaskList(ToolsExt::getList(manuscript, keys::kTaskList))) {
    ids.push_back(task->taskId);
  }
  return ids;
}

// For the four listed codes the server's own text is shown: 100201 returns `msg`, while another
// code returns nothing and checkEntry falls back to kDefaultErrMsg.
std::optional<std::string> errorMsgMap(std::int64_t code, const std::string& msg) {
  static const std::set<std::int64_t> shown = {100201, 100202, 100203, 14004};
  if (shown.count(code)) return msg;
  return std::nullopt;
}

// Takes one task query result through three steps: a statistics report for each task that is no
// longer running, new view models for the task kinds found, and one slice update at the end. A
// null `askedFor` is allowed, but then a reply for an earlier video is dropped whole, as there are
// no fitting arguments to report it with.
void _handleDocResult(const AIDocReply& reply, Store& store, std::int64_t costMs,
                      const std::string& fid, bool fromSubmitOrPoll, bool enableTrelk,
                      bool isFirstPolling, const JsonMap* askedFor) {
  // A reply for the video before a switch: its statistics and records only,
  // with the arguments of the video it was asked for.
  const bool stale = store.state().video.fid != fid;
  if (stale && !askedFor) return;
  const JsonMap* statArgs = stale ? askedFor : nullptr;
  const auto tasks = readTaskList(ToolsExt::getList(reply.serverData(), keys::kTaskList));
  for (const auto& task : tasks) {
    // A running task has no result to report yet; the later query that finds it finished reports
    // it.
    if (task->status == AITaskStatus::running) continue;
    report(AISummaryStat::customLoadingResult,
           {{keys::kModule, statModule(task->type)},
            {keys::kLoadingResult,
             task->status == AITaskStatus::success ? keys::kSuccess : keys::kFail},
            {keys::kLoadingStatus, task->statusValue},
            {keys::kPredictWaitTime, task->predictCompleteTime},
            {keys::kTimeConsuming, costMs},
            {keys::kErrorMsg, task->msg},
            {keys::kContentType, fromSubmitOrPoll ? "0" : "1"},
            {keys::kTaskId, task->taskId},
            {keys::kSectionNum, sectionNum(*task)}},
           statArgs);
  }
  if (stale) {
    if (enableTrelk) {
      for (const auto& task : tasks) sendMonitor(*task, costMs, fid, isFirstPolling);
    }
    return;
  }
  const auto& slice = *store.state().aiSummary;
  // Seeded from the slice, so a reply with just one of chapters or mind map keeps the other. As
  // each pass starts from the current value, a reply with both ends up with both. The section can
  // therefore be non-null even when the reply had neither, and sectionChanged tells the cases
  // apart.
  std::shared_ptr<const VMSectionSummary> section = slice.sectionSummary;
  std::shared_ptr<const VMFullText> fullText;
  std::shared_ptr<const VMFullTextAbstract> abstract;
  bool sectionChanged = false;
  for (const auto& task : tasks) {
    const VMSectionSummary current = section ? *section : VMSectionSummary{};
    if (auto full = std::dynamic_pointer_cast<AIFullTextTask>(task)) {
      fullText = std::make_shared<const VMFullText>(VMFullText{full});
    } else if (auto summary = std::dynamic_pointer_cast<AIFullTextAbstractTask>(task)) {
      abstract = std::make_shared<const VMFullTextAbstract>(VMFullTextAbstract{summary});
    } else if (auto chapters = std::dynamic_pointer_cast<AISectionSummaryTask>(task)) {
      section = std::make_shared<const VMSectionSummary>(current.copyWith(chapters));
      sectionChanged = true;
    } else if (auto mind = std::dynamic_pointer_cast<AIMindTask>(task)) {
      section = std::make_shared<const VMSectionSummary>(current.copyWith(std::nullopt, mind));
      sectionChanged = true;
    }
    if (enableTrelk) sendMonitor(*task, costMs, fid, isFirstPolling);
  }
  // Generating needs the full text and the abstract in this very reply and running, plus both
  // section halves, which may come from the slice. A retry's query for one task leaves fullText or
  // abstract null and so gives success.
  const bool allRunning = fullText && abstract && running(fullText->task) &&
                          running(abstract->task) && section && running(section->model) &&
                          running(section->mind);
  AISummaryUpdate values;
  values.pageStatus = allRunning ? AISummaryPageStatus::generating : AISummaryPageStatus::success;
  if (fullText) values.fullText = fullText;
  if (abstract) values.fullTextAbstract = abstract;
  if (sectionChanged) values.sectionSummary = section;
  update(store, std::move(values));
}

Thunk ClickAISummayTabAction() {
  return Thunk{"ClickAISummayTabAction", clickTab};
}
Thunk openAISummary() {
  return Thunk{"openAISummary", openPanel};
}
Thunk checkAISummaryEntry() {
  return Thunk{"checkAISummaryEntry", checkEntry};
}
Thunk SubmitDocAction() {
  return Thunk{"SubmitDocAction", submit};
}
// The captured fid is copied into poll's by-value parameter, so the coroutine does not depend on
// the thunk staying alive. `startTime` is passed along the chain, which makes the reported cost
// run from the chain's start and not from the last poll.
Thunk PollingDocTaskAction(std::string fid, TimePoint startTime, bool isFirstPolling) {
  return Thunk{"PollingDocTaskAction",
               [fid = std::move(fid), startTime, isFirstPolling](Store& store) {
                 return poll(store, fid, startTime, isFirstPolling);
               }};
}
// The task is shared, not copied: showRetried changes the very record the caller holds.
Thunk RetrySubTaskAction(std::shared_ptr<AITask> task) {
  return Thunk{"RetrySubTaskAction",
               [task = std::move(task)](Store& store) { return retry(store, task); }};
}
Thunk ExportDocAction(DocPanelExportOption option) {
  return Thunk{"ExportDocAction", [option](Store& store) { return exportDoc(store, option); }};
}
Thunk cleanAISummary() {
  return Thunk{"cleanAISummary", clean};
}

namespace internal {
bool pollingTimerPending() {
  return pollingTimer().isActive();
}
void cancelPollingTimer() {
  pollingTimer().cancel();
}
// A poll counts until it has armed the next link or ended the chain, so zero here together with no
// pending timer means polling has come to rest.
int pollsInFlight() {
  return pollsUnderway();
}
}  // namespace internal

}  // namespace vorna::ai
