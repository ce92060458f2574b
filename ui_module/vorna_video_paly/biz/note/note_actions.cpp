/*
 * Runs the note panel's thunks and creates the note document, with the store's note slice as the
 * shared state. setupAvailability fills in the file id and what is supported; open then shows the
 * panel and calls handleNoteCreate if no note is known, and retry calls it again after a failure.
 * The store can change at each co_await, so results are checked against the current video before
 * they are dispatched. Creation outcomes also go to Trelk, even when the store no longer takes
 * them.
 */
#include "vorna_video_paly/biz/note/note_actions.h"

#include <chrono>
#include <exception>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/method_channel.h"
#include "vexo_video_plugin/api/completer.h"
#include "vorna_video_paly/biz/note/note_keys.h"
#include "vorna_video_paly/biz/note/note_stat.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/request.h"
#include "webview_windows_ex/webview_constants.h"

namespace vorna::note {
namespace {

constexpr char kNoteActionsTag[] = "note";

double msSince(tulo::Clock::TimePoint start) {
  return std::chrono::duration<double, std::milli>(tulo::clock().now() - start).count();
}

// Started with spawn and awaited by no one, so it logs a std::exception itself instead of passing
// it on.
QCoro::Task<> showTextQuietly(QString text) {
  try {
    QCoro::Task<> toast = Toast::showText(text);
    co_await std::move(toast);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("toast: ") + error.what(), kNoteActionsTag, false);
  }
}

// Whether the video, or the note slice, changed since a creation for the
// video `videoFid` and the slice's file id `noteFid` began.
bool otherVideo(const Store& store, const std::string& videoFid, const std::string& noteFid) {
  return store.state().video.fid != videoFid || store.state().note->fid != noteFid;
}

void setLoadState(Store& store, LoadState state) {
  NoteUpdateAction update;
  update.loadState = state;
  store.dispatch(update);
}

// Marks the slice active, then switches the window to the panel style with the note sub-panel, and
// only then decides what to load. A known note id leads straight to the content state; otherwise a
// note is created.
QCoro::Task<> open(Store& store) {
  if (!store.state().note->supportContent) {
    auto toast = showTextQuietly(QString::fromUtf8(keys::kUnsupportedToast));
    tulo::spawn(std::move(toast));
    co_return;
  }
  NoteUpdateAction active;
  active.active = true;
  store.dispatch(active);
  WindowStateUpdate window;
  window.windowStyle = WindowStyle::panel;
  window.subPanelState = SubPanelState::note;
  QCoro::Task<> windowUpdate = store.dispatch(updateWindowState(window));
  co_await std::move(windowUpdate);
  // Copied after the window update, so that it reflects changes made during the wait and is not
  // altered by later dispatches.
  const NoteState slice = *store.state().note;
  // Any state but idle is kept when the panel is opened again: a createError, for instance, stays
  // until retryCreateNote starts a new attempt.
  if (slice.loadState != LoadState::idle) co_return;
  if (!slice.noteId.empty()) {
    setLoadState(store, LoadState::content);
    co_return;
  }
  QCoro::Task<> creation = handleNoteCreate(store, slice);
  co_await std::move(creation);
}

QCoro::Task<> close(Store& store) {
  // Without this check, closing an inactive note would set the sub-panel to none even if another
  // one was showing.
  if (!store.state().note->active) co_return;
  NoteUpdateAction inactive;
  inactive.active = false;
  store.dispatch(inactive);
  WindowStateUpdate window;
  window.subPanelState = SubPanelState::none;
  QCoro::Task<> windowUpdate = store.dispatch(updateWindowState(window));
  co_await std::move(windowUpdate);
}

QCoro::Task<> reset(Store& store) {
  // Closing comes first because close reads `active` from the slice that the reset replaces.
  QCoro::Task<> closing = store.dispatch(closeNotePanel());
  co_await std::move(closing);
  store.dispatch(NoteResetAction{});
}

QCoro::Task<> retry(Store& store) {
  const NoteState slice = *store.state().note;
  if (!slice.noteId.empty()) co_return;
  // Takes the earlier error state away before the new attempt. The slice copied above still holds
  // the old load state, but handleNoteCreate uses only its file id.
  setLoadState(store, LoadState::idle);
  QCoro::Task<> creation = handleNoteCreate(store, slice);
  co_await std::move(creation);
}

// The code of an error answer's body, −1 when it has none.
int codeOf(const dio::DioException& error) {
  // A body of {"code": 95009} gives 95009; no response, a body that is not an object or one
  // without the key gives −1.
  if (!error.response || !error.response->data.is_object()) return -1;
  const JsonMap& body = error.response->data.get_ref<const JsonMap&>();
  if (!(body.count(keys::kCode) > 0)) return -1;
  return static_cast<int>(Tools::parseInt(body.at(keys::kCode)));
}

QCoro::Task<> setupAvailability(Store& store, std::string fid, std::string noteId) {
  QCoro::Task<bool> asked = noteWebViewSupported();
  const bool content = co_await std::move(asked);
  // The probe may take seconds, and the slice must not get the file id of a video that is no
  // longer playing.
  if (store.state().video.fid != fid) co_return;
  NoteUpdateAction update;
  update.fid = fid;
  // The entry shows even when the web view cannot; open then answers a click with the toast.
  update.supportEntry = true;
  update.supportContent = content;
  // An empty id is left out of the update instead of being sent as the note's id.
  if (!noteId.empty()) update.noteId = std::move(noteId);
  store.dispatch(std::move(update));
}

// How long the web view's plugin may take to answer the probe.
constexpr std::chrono::milliseconds kWebViewProbeBound{3000};

// Disposing a view that does not exist: a working plugin answers with its own
// "unknown view" error (or success). No handler, a reply that cannot be read,
// or any other error is no plugin that can show the note.
QCoro::Task<> probeWebView(vexo::internal::Completer<bool> answered) {
  namespace web = webview_windows_ex::constants;
  // Stays false on every exception but the unknown-view error. All paths reach complete() below,
  // which noteWebViewSupported is waiting for.
  bool supported = false;
  try {
    QCoro::Task<tulo::EncodableValue> probe =
        tulo::ui::MethodChannel(web::kPluginChannel).invokeMethod(web::kDispose, std::int64_t{-1});
    co_await std::move(probe);
    supported = true;
  } catch (const tulo::ui::PlatformException& error) {
    supported = error.code() == web::kUnknownViewCode;
    if (!supported)
      VnConsole::error("note web view probe: " + std::string(error.what()), kNoteActionsTag, false);
  } catch (...) {
  }
  answered.complete(supported);
}

}  // namespace

Thunk setupNoteAvailability(std::string fid, std::string noteId) {
  // The strings are captured by value and copied again into the coroutine, so neither depends on
  // the caller's variables.
  return Thunk{"setupNoteAvailability",
               [fid, noteId](Store& store) { return setupAvailability(store, fid, noteId); }};
}

QCoro::Task<bool> noteWebViewSupported() {
  if (!tulo::ui::binding().messenger || !tulo::ui::binding().textures) co_return false;
  vexo::internal::Completer<bool> answered;
  // The probe and the timer each hold a copy of the completer, so a plugin that stays silent for
  // 3000 ms yields false instead of an endless wait.
  tulo::spawn(probeWebView(answered));
  // A plugin whose thread no longer answers is as good as none.
  const tulo::Timer bound = tulo::Timer::singleShot(
      kWebViewProbeBound, [answered]() mutable { answered.complete(false); });
  co_return co_await answered;
}

Thunk openNotePanel() {
  return Thunk{"openNotePanel", [](Store& store) { return open(store); }};
}
Thunk closeNotePanel() {
  return Thunk{"closeNotePanel", [](Store& store) { return close(store); }};
}
Thunk resetNote() {
  return Thunk{"resetNote", [](Store& store) { return reset(store); }};
}
Thunk retryCreateNote() {
  return Thunk{"retryCreateNote", [](Store& store) { return retry(store); }};
}

std::string noteRequestId(const std::string& fid) {
  // The time makes a retry for the same file in a later millisecond carry a different id.
  const auto ms = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  return CommonUtil::generateMd5(fid + "-" + std::to_string(ms));
}

QCoro::Task<NodeCreateResp> requestNoteCreate(std::string fid, std::string requestId) {
  NodeCreateResp answer;
  try {
    JsonMap query;
    query[keys::kReqId] = requestId;
    query[keys::kEntry] = keys::kEntryValue;
    Json body = Json::object();
    body[keys::kVideoFid] = fid;
    QCoro::Task<CallResult<dio::Response>> pending =
        service().noteCall(keys::kCreatePath, std::move(query), std::move(body), DioMethod::post);
    const CallResult<dio::Response> response = co_await std::move(pending);
    // An HTTP error may still carry the service's own code in its body, which lets the caller tell
    // a full drive from other failures.
    if (!response) co_return NodeCreateResp{codeOf(response.error().error), ""};
    if (!response->data.is_object()) co_return answer;
    const JsonMap& object = response->data.get_ref<const JsonMap&>();
    answer.code = static_cast<int>(ToolsExt::getInt(object, keys::kCode));
    if ((object.count(keys::kData) > 0)) {
      answer.docId = ToolsExt::getString(Tools::parseMap(object.at(keys::kData)), keys::kDocId);
    }
  } catch (const std::exception&) {
    // Drops a half-read answer: if the code was read but the data then threw, the result is −1 and
    // no doc id again.
    answer = NodeCreateResp{};
  }
  co_return answer;
}

QCoro::Task<> handleNoteCreate(Store& store, NoteState slice) {
  const auto start = tulo::clock().now();
  // Remembered before the request, so that otherVideo can detect a switch made during it.
  const std::string videoFid = store.state().video.fid;
  // The same id goes into the request and the monitor record, which ties the two together.
  const std::string requestId = noteRequestId(slice.fid);
  QCoro::Task<NodeCreateResp> request = requestNoteCreate(slice.fid, requestId);
  const NodeCreateResp response = co_await std::move(request);

  Monitor monitor;
  monitor.code = TrelkCode::noteCreate;
  monitor.c2 = requestId;
  // The doc id alone decides on success; the code is not looked at here.
  if (!response.docId.empty()) {
    // The note belongs to the video it was made for: after a switch the
    // slice is another video's, and the answer leaves only its record.
    if (!otherVideo(store, videoFid, slice.fid)) {
      NoteUpdateAction created;
      created.noteId = response.docId;
      created.loadState = LoadState::content;
      created.newCreate = true;
      created.firstLoad = true;
      store.dispatch(created);
    }
    monitor.msg = keys::kCreatedMsg;
    monitor.value = msSince(start);
    monitor.c1 = response.docId;
    Trelk::success(monitor);
    co_return;
  }

  NoteUpdateAction failed;
  int errorType = 2;
  // The service itself gave this code, so connectivity is not asked. For any other code, such as
  // −1, the check picks the state: connected gives createError with error type 2, otherwise
  // notNetwork with 0.
  if (response.code == keys::kSpaceFullCode) {
    failed.loadState = LoadState::createError;
    failed.tips = keys::kSpaceFullTips;
  } else {
    QCoro::Task<std::string> asked = Connectivity::instance().checkConnectivity();
    const std::string kind = co_await std::move(asked);
    if (Connectivity::connected(kind)) {
      failed.loadState = LoadState::createError;
      failed.tips = keys::kCreateFailTips;
    } else {
      failed.loadState = LoadState::notNetwork;
      failed.tips = keys::kNoNetworkTips;
      errorType = 0;
    }
  }
  // The failure of an earlier video's creation is not shown over this one's.
  if (!otherVideo(store, videoFid, slice.fid)) {
    store.dispatch(failed);
    JsonMap extras;
    extras[keys::kErrorType] = errorType;
    noteStatExposure("error", extras);
  }
  monitor.msg = keys::kCreateFailedMsg;
  // Includes the time of the connectivity check when one was made.
  monitor.value = msSince(start);
  monitor.c1 = std::to_string(response.code);
  Trelk::fail(monitor);
}

}  // namespace vorna::note
