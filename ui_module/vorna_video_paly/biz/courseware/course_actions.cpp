/*
 * Runs the courseware actions against the store's course slice: support check, generation, slide
 * insert, delete and copy, and export. Generation goes from submit or retry through
 * handleCourseGenerateResult() and fetchCourseResult() to applyResult() or applyError(); an
 * unfinished result arms a timer that fetches again. Export loops in the same way through
 * handleExportResult() and a second timer. Many steps that resume after a wait use a VideoScope to
 * drop an answer once a reset has replaced the load record. Insert and delete exclude each other
 * through `saving` and compare versions with the server before they edit.
 */
#include "vorna_video_paly/biz/courseware/course_actions.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/common/frame_capture.h"
#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/biz/courseware/course_stat.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::course {
namespace {

constexpr std::string_view kCourseActionsTag = "Courseware";
constexpr std::chrono::milliseconds kExportToastDuration{3000};

// The two module-wide poll timers; never destroyed, so that no timer
// outlives the clock at exit.
tulo::Timer& resultPollTimer() {
  static auto* timer = new tulo::Timer();
  return *timer;
}

tulo::Timer& exportPollTimer() {
  static auto* timer = new tulo::Timer();
  return *timer;
}

// Start times are stored from this clock and subtracted from it later, so both ends of a duration
// must be taken here.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             tulo::clock().wallNow().time_since_epoch())
      .count();
}

// The bodies below fetch the slice again after a wait instead of keeping this reference across it.
const CourseState& courseOf(Store& store) {
  return *store.state().course;
}

std::string videoFid(Store& store) {
  return store.state().video.fid;
}

// This helper and the two after it set one field of the update and leave the others at their
// defaults.
void dispatchData(Store& store, CourseDataPtr data) {
  CourseUpdateAction update;
  update.data = std::move(data);
  store.dispatch(std::move(update));
}

void dispatchPanel(Store& store, CoursePanelState panel) {
  CourseUpdateAction update;
  update.panelState = panel;
  store.dispatch(std::move(update));
}

void dispatchSaving(Store& store, bool saving) {
  CourseUpdateAction update;
  update.saving = saving;
  store.dispatch(std::move(update));
}

// The slice still belongs to the video an action started on: the reset
// replaces the load record.
class VideoScope {
 public:
  // Sharing ownership keeps the old record alive, so a new record cannot be allocated at the same
  // address and pass for it in current().
  explicit VideoScope(Store& store) : m_store(store), m_load(courseOf(store).load) {}
  bool current() const { return courseOf(m_store).load == m_load; }

 private:
  Store& m_store;
  std::shared_ptr<CourseLoadRecord> m_load;
};

// Clears `saving` when an edit ends, however it ends.
class SavingGuard {
 public:
  // Does not set the flag: the caller dispatches `saving` true just before it builds the guard.
  explicit SavingGuard(Store& store) : m_store(store) {}
  ~SavingGuard() { dispatchSaving(m_store, false); }
  SavingGuard(const SavingGuard&) = delete;
  SavingGuard& operator=(const SavingGuard&) = delete;

 private:
  Store& m_store;
};

std::string lowerCase(std::string text) {
  // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

JsonMap formatOf(const CourseExportOption& option) {
  JsonMap extras;
  extras[keys::kExportFormat] = lowerCase(option.showName());
  return extras;
}

// `errorCode` is Json because callers pass numbers as well as the text "-1".
JsonMap loadFail(std::int64_t status, Json errorCode, std::string errorMsg) {
  JsonMap outcome;
  outcome["loading_result"] = "fail";
  outcome["loading_status"] = status;
  outcome["error_code"] = std::move(errorCode);
  outcome["error_msg"] = std::move(errorMsg);
  return outcome;
}

// Runs detached, with nobody to receive an exception, so it catches them itself. Text and
// arguments are taken by value because the caller has returned by the time the toast ends.
QCoro::Task<> showStrongToastQuietly(QString text, StrongToastArgs args) {
  try {
    co_await Toast::strongToast(text, std::move(args));
  } catch (const std::exception& error) {
    VnConsole::error(std::string("toast: ") + error.what(), kCourseActionsTag, false);
  }
}

void strongToastDetached(const std::string& text, StrongToastArgs args) {
  auto task = showStrongToastQuietly(QString::fromStdString(text), std::move(args));
  tulo::spawn(std::move(task));
}

// Wraps a plain exception's text as a dio failure, so that it can go through
// handleCourseGenerateResult() like any failed call.
std::unexpected<CallError> otherError(const std::string& what) {
  return std::unexpected(
      CallError{dio::DioException(dio::DioExceptionType::other, dio::RequestOptions{}, what)});
}

// Error-answer code -> the task-error view.
struct ErrorView {
  CoursePanelState panel;
  const char* message;
  // Empty means that the view makes no statement about retrying, as for a missing course.
  std::optional<bool> canRetry;
};

void applyErrorAnswer(Store& store, std::int64_t code, const std::string& msg) {
  CourseUpdateAction update;
  // The whole code range maps to the notSupport panel, and here the server's own text wins over
  // the default. For the codes further down the fixed texts are used and `msg` is ignored.
  if (code >= keys::kNotSupportFirst && code <= keys::kNotSupportLast) {
    update.panelState = CoursePanelState::notSupport;
    update.errorMsg = msg.empty() ? std::string(keys::kNotSupportMsg) : msg;
    update.canRetry = false;
    store.dispatch(std::move(update));
    return;
  }
  static const std::map<std::int64_t, ErrorView> kViews = {
      {keys::kSpaceInsufficient, {CoursePanelState::taskError, keys::kSpaceFailMsg, true}},
      {keys::kVideoMissing, {CoursePanelState::taskError, keys::kVideoMissingMsg, false}},
      {keys::kCourseMissing, {CoursePanelState::taskError, keys::kCourseMissingMsg, std::nullopt}},
  };
  auto found = kViews.find(code);
  // An unknown code is shown as a failed extraction that can be retried.
  const ErrorView view = found == kViews.end()
                             ? ErrorView{CoursePanelState::taskError, keys::kExtractFailMsg, true}
                             : found->second;
  update.panelState = view.panel;
  update.errorMsg = view.message;
  update.canRetry = view.canRetry;
  store.dispatch(std::move(update));
  // A course that no longer exists also loses its task in the slice, after the error view has been
  // set.
  if (code == keys::kCourseMissing) store.dispatch(CourseResetTaskAction{});
}

// `data` must not be null. If none of the four states applies, the data is stored and the panel
// stays as it is.
QCoro::Task<> applyResult(Store& store, CourseDataPtr data) {
  // Has to come first: checkStartPollCourseResult() reads the task and its polling gap from the
  // store, not from `data`.
  dispatchData(store, data);
  if (data->isGenerating()) {
    dispatchPanel(store, CoursePanelState::generating);
    // No load result is reported here. The load counts as running until a later fetch brings
    // success, failure or notSupport.
    checkStartPollCourseResult(store);
  } else if (data->taskSuccess()) {
    CourseUpdateAction update;
    update.regenerating = false;
    update.panelState = CoursePanelState::content;
    store.dispatch(std::move(update));
    JsonMap outcome;
    outcome["loading_result"] = "success";
    outcome["loading_status"] = 2;
    checkStatCourseLoadResult(store, outcome);
  } else if (data->notSupport()) {
    checkStatCourseLoadResult(store, loadFail(4, keys::kNotSupportFirst, data->task->msg));
    dispatchPanel(store, CoursePanelState::notSupport);
  } else if (data->taskFail()) {
    const CourseTask& task = *data->task;
    // Lack of space has its own text even if the server sent one; otherwise the server's text is
    // used, and the general one if that is empty.
    std::string message = task.errorCode == keys::kSpaceInsufficient ? keys::kSpaceFailMsg
                          : !task.msg.empty()                        ? task.msg
                                                                     : keys::kExtractFailMsg;
    checkStatCourseLoadResult(store,
                              loadFail(data->taskStatus(), task.errorCode.value_or(-1), task.msg));
    CourseUpdateAction update;
    update.regenerating = false;
    update.panelState = CoursePanelState::taskError;
    update.errorMsg = std::move(message);
    store.dispatch(std::move(update));
  }
  co_return;
}

// An answer from the server decides the view by its code. Without an answer, the connectivity
// check decides between a task error and the no-network panel, and both can be retried.
QCoro::Task<> applyError(Store& store, CallError error) {
  // Lifts the mask that regenerateBody() set, before the wait below, so it goes away even if the
  // video changes meanwhile.
  CourseUpdateAction cleared;
  cleared.regenerating = false;
  store.dispatch(std::move(cleared));
  if (error.hasAnswer()) {
    const std::int64_t code = error.answerCode().value_or(-1);
    const std::string msg = error.answerMsg();
    checkStatCourseLoadResult(store, loadFail(100, code, msg));
    applyErrorAnswer(store, code, msg);
    co_return;
  }
  // Reported before the connectivity check, so that the wait neither adds to the load time nor
  // loses the report when the video changes.
  checkStatCourseLoadResult(store, loadFail(100, "-1", keys::kNetworkMsg));
  VideoScope scope(store);
  QCoro::Task<std::string> asked = Connectivity::instance().checkConnectivity();
  const std::string kind = co_await std::move(asked);
  if (!scope.current()) co_return;
  CourseUpdateAction update;
  if (Connectivity::connected(kind)) {
    update.panelState = CoursePanelState::taskError;
    update.errorMsg = keys::kExtractFailMsg;
  } else {
    update.panelState = CoursePanelState::notNetwork;
  }
  update.canRetry = true;
  store.dispatch(std::move(update));
}

// `startsLoad` restarts the load clock. submitCourse() wants that; a retry that falls back to
// submitting keeps the earlier start.
QCoro::Task<> submitBody(Store& store, bool startsLoad) {
  const CourseState& state = courseOf(store);
  if (startsLoad) state.load->loadStartTime = nowMs();
  const std::string fid = videoFid(store);
  // Empty while no support check has delivered its result.
  const std::string userRight = state.support ? state.support->userRight : std::string();
  QCoro::Task<CallResult<CourseTask>> submitted = requestCourseSubmit(fid, userRight);
  CallResult<CourseTask> answer = co_await std::move(submitted);
  QCoro::Task<> handled = handleCourseGenerateResult(store, fid, std::move(answer));
  co_await std::move(handled);
}

QCoro::Task<> retryBody(Store& store) {
  const CourseState& state = courseOf(store);
  // Without a task there is nothing to retry on the server, so a new one is submitted.
  if (!state.hasTask()) {
    QCoro::Task<> submitted = submitBody(store, false);
    co_await std::move(submitted);
    co_return;
  }
  const std::string fid = videoFid(store);
  QCoro::Task<CallResult<CourseTask>> retried = requestCourseRetry(fid, state.taskId());
  CallResult<CourseTask> answer = co_await std::move(retried);
  QCoro::Task<> handled = handleCourseGenerateResult(store, fid, std::move(answer));
  co_await std::move(handled);
}

QCoro::Task<> regenerateBody(Store& store) {
  courseStatClick(keys::kClickRegeneration);
  CourseUpdateAction masked;
  // Stays set while the result is being polled. applyResult() clears it on success or task
  // failure, applyError() on a failed call.
  masked.regenerating = true;
  store.dispatch(std::move(masked));
  const std::string fid = videoFid(store);
  CourseDataPtr data = courseOf(store).data;
  // Filled by either the try or a catch. C++ does not allow co_await inside a handler, so the
  // outcome is kept here and handled after the block.
  std::optional<CallResult<CourseTask>> answer;
  try {
    QCoro::Task<CallResult<CourseTask>> initialised = requestCourseInitail(data);
    answer = co_await std::move(initialised);
  } catch (const dio::DioException& error) {
    // An unreadable answer is shown as the failure it is.
    answer.emplace(std::unexpected(CallError{error}));
  } catch (const std::exception& error) {
    answer.emplace(otherError(error.what()));
  }
  QCoro::Task<> handled = handleCourseGenerateResult(store, fid, std::move(*answer));
  co_await std::move(handled);
}

// Inserts the current video frame as a slide: check the version, capture, upload and save through
// insertCurrentVideoFrame(), then load the course again to take over the server's state.
QCoro::Task<> insertBody(Store& store) {
  courseStatClick(keys::kClickScreenshot);
  // A second click during an edit is counted in the statistics but starts nothing.
  if (courseOf(store).saving) {
    showStrongToast(keys::kSavingMsg, false);
    co_return;
  }
  VideoScope scope(store);
  // Taken before the version check, which may put a newly loaded object into the store. It is what
  // gets shown again if the insert gives no result.
  const CourseDataPtr before = courseOf(store).data;
  dispatchSaving(store, true);
  SavingGuard guard(store);
  QCoro::Task<bool> checked = checkCourseLatestVersion(store, courseOf(store).data);
  const bool latest = co_await std::move(checked);
  if (!scope.current()) co_return;
  if (!latest) {
    showStrongToast(keys::kInsertRetryMsg, false);
    co_return;
  }
  QCoro::Task<std::optional<UploadFileResult>> inserted = insertCurrentVideoFrame(store);
  const std::optional<UploadFileResult> result = co_await std::move(inserted);
  if (!scope.current()) co_return;
  // No result means that there was no detail, the capture failed or the saving failed. A failed
  // upload does return a result and has already shown its own toast.
  if (!result) {
    showStrongToast(keys::kInsertRetryMsg, false);
    if (before) dispatchData(store, before);
    co_return;
  }
  // After a cancel, deleteBody() has already taken the slide out and updated the store.
  if (result->status == UploadFileStatus::canceled || !before) co_return;
  const std::string fid = before->detail ? before->detail->videoFid : std::string();
  const std::string taskId = before->task ? before->task->taskId : std::string();
  QCoro::Task<CallResult<CourseDataPtr>> reloaded = requestCourseResult(fid, taskId);
  CallResult<CourseDataPtr> reload = co_await std::move(reloaded);
  if (!scope.current()) co_return;
  // The reload also runs after a failed upload, but then without a toast, because the failure has
  // been announced already.
  if (reload) {
    if (result->isSuccess()) showStrongToast(keys::kInsertedMsg, true);
    dispatchData(store, *reload);
  } else if (result->isSuccess()) {
    showStrongToast(keys::kUpdateFailMsg, false);
  }
}

QCoro::Task<> deleteBody(Store& store, CourseNodePtr node) {
  courseStatClick(keys::kClickDelete);
  const CourseState& state = courseOf(store);
  if (state.saving) {
    // While an edit runs, one slide can still be deleted: the one being uploaded. It has no id yet
    // and carries a cancel token. Cancelling ends the insert, which then leaves the slide's
    // removal to this branch.
    if (node->id.empty() && node->cancelToken && state.data && state.data->detail) {
      node->cancelToken->cancel();
      CourseDataPtr data = state.data;
      data->detail->remove(node);
      dispatchData(store, data);
    } else {
      showStrongToast(keys::kSavingMsg, false);
    }
    co_return;
  }
  VideoScope scope(store);
  dispatchSaving(store, true);
  SavingGuard guard(store);
  QCoro::Task<bool> checked = checkCourseLatestVersion(store, courseOf(store).data);
  const bool latest = co_await std::move(checked);
  if (!scope.current()) co_return;
  // Read after the check, because the check may have replaced the data with a reloaded course.
  CourseDataPtr data = courseOf(store).data;
  // -1 stands for an outdated course, missing detail or a slide that is not in the list; all three
  // end in the same toast.
  const int index = latest && data && data->detail ? data->detail->indexOf(node) : -1;
  // A slide that a reload replaced is no longer there to delete.
  if (index < 0) {
    showStrongToast(keys::kDeleteFailMsg, false);
    co_return;
  }
  // The server is sent a copy without the slide, while the shown list loses it at once and does
  // not wait for the answer.
  CourseDetail copy = data->detail->deepCopy();
  copy.removeAt(static_cast<std::size_t>(index));
  data->detail->removeAt(static_cast<std::size_t>(index));
  dispatchData(store, data);
  QCoro::Task<std::optional<CourseDetail>> sent = requestCourseUpdate(std::move(copy));
  const std::optional<CourseDetail> updated = co_await std::move(sent);
  if (!scope.current()) co_return;
  if (!updated) {
    // Puts the slide back at its old index. `saving` has turned away other inserts and deletes in
    // the meantime.
    data->detail->insert(node, static_cast<std::size_t>(index));
    dispatchData(store, data);
    showStrongToast(keys::kDeleteFailMsg, false);
    co_return;
  }
  // Takes over the version that the update produced. With the old one kept, the next
  // checkCourseLatestVersion() would find a difference and reload.
  data->detail->version = updated->version;
  dispatchData(store, data);
  showStrongToast(keys::kDeletedMsg, true);
}

// Fetches the image through the cache, then writes it to the clipboard. It is spawned, so it owns
// its url and logs exceptions itself; without a file it ends quietly.
QCoro::Task<> copyImage(std::string url) {
  try {
    QCoro::Task<std::optional<QString>> fetched = ImageCache::instance().getSingleFile(
        QString::fromStdString(url), DioService::getCloudDriveHeaders(url));
    const std::optional<QString> file = co_await std::move(fetched);
    if (!file || file->isEmpty()) co_return;
    QCoro::Task<bool> written = ImageClipboard::instance().writeImage(*file);
    co_await std::move(written);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("copying the slide failed: ") + error.what(), kCourseActionsTag);
  }
}

QCoro::Task<> copyBody(Store&, CourseNodePtr node) {
  courseStatClick(keys::kClickCopy);
  if (node->previewUrl.empty()) co_return;
  // Detached, so the toast appears without waiting for the download.
  tulo::spawn(copyImage(node->previewUrl));
  strongToastDetached(keys::kCopiedMsg, {});
}

QCoro::Task<> exportBody(Store& store, std::string fid, CourseExportOption option) {
  courseStatClick(keys::kClickExport, formatOf(option));
  // Stops the polling of an earlier export, so one export at a time is followed.
  exportPollTimer().cancel();
  const std::string fileName =
      store.state().video.fileTitle() + keys::kCourseNameSuffix + option.typeName();
  ToastArgs text;
  text.type = ToastType::text;
  toastDetached(QString::fromStdString(keys::kExportingMsg + fileName), std::move(text));
  CourseDataPtr data = courseOf(store).data;
  const std::string courseId = data && data->detail ? data->detail->courseId : std::string();
  VideoScope scope(store);
  // Taken before the request and copied into the answer, so that the reported duration includes
  // the request itself.
  const std::int64_t started = nowMs();
  QCoro::Task<CourseExportData> exported = requestCourseExport(fid, courseId, option, fileName);
  CourseExportData answer = co_await std::move(exported);
  if (!scope.current()) co_return;
  answer.startTime = started;
  // Stored in the shared data object without a dispatch; openExportBody() and handleExportFinish()
  // read it there. It is copied because `answer` is moved away next.
  if (data) data->exportData = answer;
  handleExportResult(store, std::move(answer), option);
}

QCoro::Task<> pollExportBody(Store& store, CourseExportData exportData, CourseExportOption option) {
  VideoScope scope(store);
  QCoro::Task<CourseExportData> polled =
      requestCourseExportResult(exportData.videoFid, exportData.taskId(), option);
  CourseExportData answer = co_await std::move(polled);
  if (!scope.current()) co_return;
  // Carries the original start from poll to poll, so the final report covers the whole export and
  // not just the last request.
  answer.startTime = exportData.startTime;
  handleExportResult(store, std::move(answer), option);
}

QCoro::Task<> openExportBody(Store& store) {
  // The player is paused even if there turns out to be no export to open.
  videoCommands().pause();
  CourseDataPtr data = courseOf(store).data;
  if (!data || !data->exportData) co_return;
  // A copy, since the shared data may be given another export while the folder is being opened.
  const CourseExportData exportData = *data->exportData;
  QCoro::Task<> opened = bridge4uvo().openPdirDirectory(exportData.fid, exportData.pfid);
  co_await std::move(opened);
}

// The user-right text the AI services take on submit, from the user record.
std::string userRightOf(Store& store) {
  return ToolsExt::getString(Tools::parseJsonMap(*store.state().user.userInfo), keys::kUserRight);
}

int& checksInFlight() {
  static int count = 0;
  return count;
}

// Counts one support check for its lifetime.
struct CheckInFlight {
  CheckInFlight() { ++checksInFlight(); }
  ~CheckInFlight() { --checksInFlight(); }
  CheckInFlight(const CheckInFlight&) = delete;
  CheckInFlight& operator=(const CheckInFlight&) = delete;
};

QCoro::Task<> checkSupportBody(Store& store) {
  const std::string fid = videoFid(store);
  if (fid.empty()) co_return;
  // Lives in the coroutine frame, so every exit below, by co_return or exception, lowers the count
  // again.
  const CheckInFlight counted;
  VideoScope scope(store);
  // Failures of an outdated check are not logged. The scope notices a reset of the slice; the fid
  // comparison notices a new video without one.
  const auto logFailure = [&](const std::string& text) {
    if (scope.current() && videoFid(store) == fid)
      VnConsole::error("the courseware support check failed: " + text, kCourseActionsTag);
  };
  std::optional<CourseSupport> support;
  try {
    QCoro::Task<CallResult<Json>> checked = requestCourseSupport(fid);
    const CallResult<Json> data = co_await std::move(checked);
    if (!data) {
      logFailure(data.error().describe());
      co_return;
    }
    // Inside the try, so an answer that cannot be read is logged like a failed request.
    support = CourseSupport::fromCheck(*data, userRightOf(store));
  } catch (const std::exception& error) {
    logFailure(error.what());
    co_return;
  }
  // The answer of a video that has been replaced meanwhile is not this one's.
  if (!scope.current() || videoFid(store) != fid) co_return;
  CourseUpdateAction update;
  update.support = std::move(support);
  store.dispatch(std::move(update));
}

}  // namespace

int courseSupportChecksInFlight() {
  return checksInFlight();
}

// The lambdas of these thunks are plain functions that call a coroutine. Were they coroutines
// themselves, their captures would be gone once the Thunk is destroyed during a wait.
Thunk checkCourseSupport() {
  return Thunk{"checkCourseSupport", [](Store& store) { return checkSupportBody(store); }};
}

Thunk submitCourse() {
  return Thunk{"submitCourse", [](Store& store) { return submitBody(store, true); }};
}

Thunk retryCourse() {
  return Thunk{"retryCourse", [](Store& store) { return retryBody(store); }};
}

Thunk regenerateCourse() {
  return Thunk{"regenerateCourse", [](Store& store) { return regenerateBody(store); }};
}

Thunk insertCourseFrame() {
  return Thunk{"insertCourseFrame", [](Store& store) { return insertBody(store); }};
}

Thunk deleteCoursewareNode(CourseNodePtr node) {
  return Thunk{"deleteCoursewareNode", [node](Store& store) { return deleteBody(store, node); }};
}

Thunk copyCoursewareNode(CourseNodePtr node) {
  return Thunk{"copyCoursewareNode", [node](Store& store) { return copyBody(store, node); }};
}

// exportBody() takes the fid and the option by value, so the running export does not depend on the
// Thunk that started it.
Thunk exportCourse(std::string videoFid, CourseExportOption option) {
  return Thunk{"exportCourse",
               [videoFid, option](Store& store) { return exportBody(store, videoFid, option); }};
}

Thunk pollCourseExportTask(CourseExportData exportData, CourseExportOption option) {
  return Thunk{"pollCourseExportTask", [exportData, option](Store& store) {
                 return pollExportBody(store, exportData, option);
               }};
}

Thunk openCourseExportFile() {
  return Thunk{"openCourseExportFile", [](Store& store) { return openExportBody(store); }};
}

// Opens the side panel on the course view first. The content is then decided just once, while the
// panel state is still init: unsupported, guide for a video without a task, or fetch of the
// existing result.
QCoro::Task<> checkOpenPanelCourse(Store& store) {
  WindowStateUpdate window;
  window.windowStyle = WindowStyle::panel;
  window.panelState = PanelState::course;
  QCoro::Task<> opened = store.dispatch(updateWindowState(window));
  co_await std::move(opened);
  const CourseState& state = courseOf(store);
  // On a later opening the panel keeps what it shows, including a generation in progress or an
  // error.
  if (state.panelState != CoursePanelState::init) co_return;
  if (!state.support || !state.support->isSupport) {
    dispatchPanel(store, CoursePanelState::notSupport);
    checkStatCourseLoadResult(store, loadFail(4, -1, keys::kSupportFalse));
  } else if (!state.hasTask()) {
    dispatchPanel(store, CoursePanelState::generateGuide);
  } else if (!state.data) {
    // The load time starts with the fetch, so the time taken to open the window is not part of it.
    state.load->loadStartTime = nowMs();
    QCoro::Task<> fetched = fetchCourseResult(store, videoFid(store), state.taskId());
    co_await std::move(fetched);
  }
}

QCoro::Task<> resetVideoCourseState(Store& store) {
  // The timers go first. The result poll reads the video's fid when it fires, so a surviving one
  // would ask for the old task under the next video.
  resultPollTimer().cancel();
  exportPollTimer().cancel();
  // Replaces the load record as well, which makes the VideoScopes of requests still under way drop
  // their answers.
  store.dispatch(CourseResetAction{});
  co_return;
}

QCoro::Task<> fetchCourseResult(Store& store, std::string fid, std::string taskId) {
  VideoScope scope(store);
  QCoro::Task<CallResult<CourseDataPtr>> fetched = requestCourseResult(fid, taskId);
  CallResult<CourseDataPtr> outcome = co_await std::move(fetched);
  // A reset during the request makes the answer void: it is neither shown nor reported.
  if (!scope.current()) co_return;
  QCoro::Task<> handled = handleCouserResultData(store, std::move(outcome));
  co_await std::move(handled);
}

// Common end of submit, retry and regenerate. A failure goes straight to the error view; a task is
// stored and its result fetched at once, which also starts the polling if it is still generating.
QCoro::Task<> handleCourseGenerateResult(Store& store, std::string fid,
                                         CallResult<CourseTask> answer) {
  if (!answer) {
    const CallError* error = &answer.error();
    // A failure without an answer sends no generation statistic; applyError() still reports the
    // load result for it.
    if (error->hasAnswer()) {
      JsonMap stat;
      stat["d"] = "generation_result";
      stat["task_status"] = 3;
      stat["error_code"] = error->answerCode().value_or(0);
      courseStatEvent(keys::kGenerationResult, stat);
    }
    QCoro::Task<> handled =
        handleCouserResultData(store, std::unexpected(std::move(answer.error())));
    co_await std::move(handled);
    co_return;
  }
  const CourseTask task = *answer;
  JsonMap stat;
  stat["d"] = "generation_result";
  stat["task_id"] = task.taskId;
  // A finished task is reported as 2 whatever its status says; a missing status becomes -1.
  stat["task_status"] = task.aiFinish ? 2 : task.status.value_or(-1);
  stat["error_code"] = task.errorCode.value_or(0);
  courseStatEvent(keys::kGenerationResult, stat);
  CourseDataPtr data = courseOf(store).data;
  // An existing data object is kept and gets the new task, so its other content stays in place
  // until the fetch brings a new result.
  if (!data) data = std::make_shared<CourseData>();
  data->task = task;
  dispatchData(store, data);
  QCoro::Task<> fetched = fetchCourseResult(store, fid, task.taskId);
  co_await std::move(fetched);
}

QCoro::Task<> handleCouserResultData(Store& store, CallResult<CourseDataPtr> outcome) {
  if (outcome) {
    QCoro::Task<> applied = applyResult(store, *outcome);
    co_await std::move(applied);
    co_return;
  }
  QCoro::Task<> applied = applyError(store, std::move(outcome.error()));
  co_await std::move(applied);
}

// Arms a single fetch after the gap that the server named: a tqGap of 3000 means one fetch in 3
// seconds. applyResult() calls this again while the task is generating, so each answer sets the
// next gap. Without a task id or a positive gap nothing is armed.
void checkStartPollCourseResult(Store& store) {
  const CourseDataPtr data = courseOf(store).data;
  const std::optional<CourseTask> task = data ? data->task : std::nullopt;
  const std::int64_t gap = task ? task->tqGap : 0;
  const std::string taskId = task ? task->taskId : std::string();
  if (gap <= 0 || taskId.empty()) return;
  resultPollTimer().cancel();
  // The callback looks up the module's store when it fires instead of capturing the reference
  // passed in, which may not live that long.
  resultPollTimer() = tulo::Timer::singleShot(std::chrono::milliseconds(gap), [taskId] {
    Store& current = vorna::store();
    tulo::spawn(fetchCourseResult(current, current.state().video.fid, taskId));
  });
}

// True when the shown course has the server's version, if need be after a reload. False covers
// missing detail, failed requests, other codes and a video change; callers then give up the edit
// and show a toast.
QCoro::Task<bool> checkCourseLatestVersion(Store& store, CourseDataPtr data) {
  if (!data || !data->detail) co_return false;
  VideoScope scope(store);
  CourseVersion server;
  try {
    QCoro::Task<CourseVersion> asked = requestCourseVersion(data);
    server = co_await std::move(asked);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("the version check failed: ") + error.what(), kCourseActionsTag);
    co_return false;
  }
  if (!scope.current()) co_return false;
  const std::int64_t code = Tools::parseInt(server.code);
  if (code == 0 && !server.version.empty()) {
    if (server.version == data->detail->version) co_return true;
    const std::string taskId = data->task ? data->task->taskId : std::string();
    QCoro::Task<CallResult<CourseDataPtr>> reloaded = requestCourseResult(videoFid(store), taskId);
    CallResult<CourseDataPtr> reload = co_await std::move(reloaded);
    if (!scope.current()) co_return false;
    if (!reload) co_return false;
    const CourseDataPtr& fresh = *reload;
    // The reloaded course is shown even if the answer is false. With "7" shown and "9" on the
    // server, a reload that brings "9" gives true, one that already brings "10" gives false.
    dispatchData(store, fresh);
    co_return fresh->detail && fresh->detail->version == server.version;
  }
  if (code == keys::kCourseMissing) {
    CourseUpdateAction update;
    update.panelState = CoursePanelState::taskError;
    update.errorMsg = keys::kCourseMissingMsg;
    store.dispatch(std::move(update));
    store.dispatch(CourseResetTaskAction{});
  }
  co_return false;
}

// Shows a placeholder slide at once, then captures, uploads and saves. The placeholder leaves the
// list again on each path that does not end with a saved slide.
QCoro::Task<std::optional<UploadFileResult>> insertCurrentVideoFrame(Store& store) {
  const CourseDataPtr data = courseOf(store).data;
  if (!data || !data->detail) co_return std::nullopt;
  // Not cleared here: insertBody() holds the SavingGuard that does so.
  dispatchSaving(store, true);
  const int seconds = videoQueries().positionInSeconds();
  // Widened before the multiplication, so that it cannot overflow int. At 83 seconds the position
  // is 83000, and the file name ends in "-83000.jpg".
  const std::int64_t position = static_cast<std::int64_t>(seconds) * 1000;
  CourseNodePtr node = CourseNode::fromInsert(position);
  CourseDetail& detail = *data->detail;
  detail.insert(node, detail.insertIndexAt(seconds));
  dispatchData(store, data);

  const std::string videoFidOfDetail = detail.videoFid;
  const std::string courseId = detail.courseId;
  const std::optional<std::string> file =
      courseFramePath(videoFidOfDetail + "-" + std::to_string(position) + ".jpg");
  bool captured = false;
  if (file) {
    QCoro::Task<bool> capture = captureVideoFrame(*file);
    captured = co_await std::move(capture);
  }
  std::optional<UploadFileResult> result;
  std::string imageFid;
  if (captured) {
    auto token = std::make_shared<dio::CancelToken>();
    // The token on the node is what lets deleteBody() recognise and cancel this upload. It is
    // removed after the wait, so from then on the slide cannot be withdrawn while it is being
    // saved.
    node->cancelToken = token;
    QCoro::Task<UploadFileResult> upload =
        uploadCourseImage(*file, courseId, videoFidOfDetail, token);
    result = co_await std::move(upload);
    node->cancelToken = nullptr;
    // deleteBody() has removed the slide already, so just the file is left to clean up, and no
    // upload result is reported.
    if (result->status == UploadFileStatus::canceled) {
      deleteFrameFile(*file);
      co_return result;
    }
    if (result->status == UploadFileStatus::failed) {
      showStrongToast(result->code == keys::kUploadSpaceInsufficient ? keys::kUploadSpaceMsg
                                                                     : keys::kInsertFailMsg,
                      false);
    } else if (result->isSuccess()) {
      imageFid = result->data;
    }
  }
  JsonMap stat;
  // "fail" includes a frame that was never captured; in that case there is no error code to add.
  stat["upload_result"] = result && result->isSuccess() ? "success" : "fail";
  if (result && result->code) stat["error_code"] = *result->code;
  courseStatEvent(keys::kScreenshotResult, stat);
  // Also done after a failed capture, when the file may or may not exist.
  if (file) deleteFrameFile(*file);

  // Only a slide with its image is saved: without one it leaves the list.
  if (imageFid.empty()) {
    data->detail->remove(node);
    dispatchData(store, data);
    // Empty after a failed capture, so that insertBody() shows its toast; a failed upload returns
    // its result because its toast is already out.
    co_return result;
  }
  // Has to be set before the deep copy below, since that copy is what the server saves.
  node->fid = imageFid;
  QCoro::Task<std::optional<CourseDetail>> sent = requestCourseUpdate(data->detail->deepCopy());
  const std::optional<CourseDetail> updated = co_await std::move(sent);
  if (!updated) {
    data->detail->remove(node);
    dispatchData(store, data);
    // The upload's success is withheld, so that insertBody() treats a slide that was not saved as
    // a failed insert.
    co_return std::nullopt;
  }
  co_return result;
}

// Sorts an export answer into four cases: failed call, still running, finished with failure and
// finished with success. It serves the first answer as well as the polled ones.
void handleExportResult(Store& store, CourseExportData exportData, CourseExportOption option) {
  if (exportData.code != 0) {
    handleExportError(exportData.code, exportData.msg, option, exportData.taskId());
    return;
  }
  if (!exportData.finish()) {
    // Reads the task without a test, so finish() must be true for an answer that has none.
    const std::int64_t gap = exportData.task->tqGap;
    // Without a positive gap or a task id the polling ends here, with no toast.
    if (gap > 0 && !exportData.taskId().empty()) {
      exportPollTimer() =
          tulo::Timer::singleShot(std::chrono::milliseconds(gap), [exportData, option] {
            tulo::spawn(vorna::store().dispatch(pollCourseExportTask(exportData, option)));
          });
    }
    return;
  }
  CourseDataPtr data = courseOf(store).data;
  // Must precede handleExportFinish(), which takes the export option from the stored data.
  if (data) data->exportData = exportData;
  if (!exportData.success()) {
    // A failed task without an error code is reported as 0, an answer without any task as -1.
    const std::int64_t code =
        exportData.task ? exportData.task->errorCode.value_or(0) : std::int64_t{-1};
    handleExportError(code, exportData.task ? exportData.task->msg : std::string(), option,
                      exportData.taskId());
    return;
  }
  handleExportFinish(store);
  JsonMap stat = formatOf(option);
  stat["result"] = "success";
  stat["task_id"] = exportData.taskId();
  // Left out when no start is known, as the difference would then be the whole time since the
  // epoch.
  if (exportData.startTime > 0) stat["time_consuming"] = nowMs() - exportData.startTime;
  courseStatEvent(keys::kExportResult, stat);
}

void handleExportError(std::int64_t code, const std::string& message, CourseExportOption option,
                       const std::string& taskId) {
  JsonMap stat = formatOf(option);
  stat["result"] = "fail";
  stat["task_id"] = taskId;
  stat["error_code"] = code;
  courseStatEvent(keys::kExportResult, stat);
  static const std::map<std::int64_t, const char*> kTexts = {
      {keys::kSpaceInsufficient, keys::kExportSpaceMsg},
      {keys::kVideoMissing, keys::kExportVideoMissingMsg},
      {keys::kCourseMissing, keys::kCourseMissingMsg},
  };
  auto found = kTexts.find(code);
  // A known code has its fixed text, even if the server sent one. Otherwise the server's message
  // is shown, and the general failure text if that is empty.
  const std::string text = found != kTexts.end() ? std::string(found->second)
                           : message.empty()     ? std::string(keys::kExportFailMsg)
                                                 : message;
  showStrongToast(text, false);
}

void handleExportFinish(Store& store) {
  CourseDataPtr data = courseOf(store).data;
  const CourseExportOption option =
      data && data->exportData ? data->exportData->exportOption : CourseExportOption{};
  StrongToastArgs args;
  args.icon = Toast::kSuccessIcon;
  args.buttonText = QString::fromUtf8(keys::kExportViewButton);
  args.duration = kExportToastDuration;
  // Runs when the user taps, long after this function has returned; so it holds its own copy of
  // the option and asks for the module's store at that moment.
  args.onButtonTap = [option] {
    courseStatClick(keys::kExportToast, formatOf(option));
    tulo::spawn(vorna::store().dispatch(openCourseExportFile()));
  };
  strongToastDetached(keys::kExportedMsg, std::move(args));
  courseStatExposure(keys::kExportToast, formatOf(option));
}

void showStrongToast(const std::string& text, bool success) {
  StrongToastArgs args;
  args.icon = success ? Toast::kSuccessIcon : Toast::kFailIcon;
  strongToastDetached(text, std::move(args));
}

// Reports the outcome of a load once per load record. A reset brings a new record, so the next
// video reports again, while a regeneration of the same course after the first report sends
// nothing.
void checkStatCourseLoadResult(Store& store, const JsonMap& outcome) {
  const CourseState& state = courseOf(store);
  if (state.load->loadReported) return;
  state.load->loadReported = true;
  JsonMap data;
  data["time_consuming"] = nowMs() - state.load->loadStartTime;
  data["content_type"] = state.support && state.support->task ? "1" : "0";
  data["task_id"] = state.taskId();
  // Copied last, so a key in `outcome` overrides a common one of the same name.
  for (const auto& [key, value] : outcome) data[key] = value;
  courseStatEvent(keys::kLoadingResult, data);
}

// Tells of the armed timer, not of a fetch already under way.
bool courseResultPollPending() {
  return resultPollTimer().isActive();
}

bool courseExportPollPending() {
  return exportPollTimer().isActive();
}

}  // namespace vorna::course
