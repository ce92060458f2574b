/*
 * Carries JSON text messages between the note page and the module, and implements the methods the
 * page can call. attach binds one controller: its address stream sets the page origin and its
 * message stream feeds handleMessage, which sorts envelopes into requests, responses and
 * broadcasts. Requests and broadcasts look their method up in m_methods, and a request's result
 * goes back through send. In the other direction, call stores a Task under a fresh id and suspends
 * until handleResponse finds that id. Both directions depend on the origin check, so an address
 * must have been reported before messages flow.
 */
#include "vorna_video_paly/biz/note/web_bridge_windows.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <optional>
#include <set>
#include <variant>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/common/frame_capture.h"
#include "vorna_video_paly/biz/note/note_stat.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna::note {
namespace {

constexpr char kWebBridgeWindowsTag[] = "note_bridge";

// The outcome of one call to the page, awaited once.
class CallOutcome {
 public:
  // The first completion wins and later ones are ignored. The value is stored before the waiter
  // resumes because await_resume reads it at once, and the handle is cleared first so that it is
  // resumed no more than once.
  void complete(std::variant<Json, std::string> value) {
    if (m_value) return;
    m_value = std::move(value);
    if (auto waiter = std::exchange(m_waiter, nullptr)) waiter.resume();
  }

  // The awaiter shares the outcome, so a copy made by the awaiting task
  // still sees the completion.
  struct Awaiter {
    std::shared_ptr<CallOutcome> outcome;
    bool await_ready() const { return outcome->m_value.has_value(); }
    // There is room for one handle: a second awaiter would replace the first, which would then
    // stay suspended. await_resume also moves the value out, so it can be read once.
    void await_suspend(std::coroutine_handle<> handle) { outcome->m_waiter = handle; }
    std::variant<Json, std::string> await_resume() { return std::move(*outcome->m_value); }
  };

 private:
  std::optional<std::variant<Json, std::string>> m_value;
  std::coroutine_handle<> m_waiter;
};

// The controller and the text are taken by value, so this detached task's frame keeps both alive
// until the post ends. A failed post is logged and not reported to whoever called send.
QCoro::Task<> postQuietly(std::shared_ptr<WebBridgeWindows::Controller> controller,
                          std::string text) {
  try {
    QCoro::Task<> posting = controller->postWebMessage(std::move(text));
    co_await std::move(posting);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("post to the note page: ") + error.what(), kWebBridgeWindowsTag,
                     false);
  }
}

template <class Task>
void detachBridgeTask(Task task) {
  tulo::spawn(std::move(task));
}

// ---- Page methods ----

QCoro::Task<Json> getUserInfo(JsonMap) {
  const UserState& user = store().state().user;
  Json data = Json::object();
  data["uid"] = user.uid;
  // An absent value is sent as an empty string, so the page finds the key with a text in it either
  // way.
  data["mirod"] = desktopChannel().mirod().value_or("");
  data["userInfo"] = *user.userInfo;
  data["cookies"] = desktopChannel().cookieText();
  co_return data;
}

QCoro::Task<Json> getPlayPostion(JsonMap) {
  Json data = Json::object();
  data["position"] = videoQueries().positionInSeconds();
  co_return data;
}

// Gives a data URL, or an empty string when there is no path or the capture fails. getVideoFrame
// passes that on as "frameData", so such a failure reaches the page as an empty text and not as an
// "error".
QCoro::Task<std::string> captureFrameData() {
  const std::string fid = store().state().note->fid;
  const std::int64_t position = videoQueries().positionInSeconds();
  // The name holds whole seconds written as milliseconds: fid "abc" at 75 s gives "abc-75000.jpg".
  // Two captures within the same second therefore share a name.
  const auto path = courseFramePath(fid + "-" + std::to_string(position * 1000) + ".jpg");
  if (!path) co_return std::string();
  QCoro::Task<bool> capture = captureVideoFrame(*path);
  const bool written = co_await std::move(capture);
  if (!written) co_return std::string();
  QFile file(QString::fromStdString(*path));
  const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  file.close();
  // The image is in memory by now. The file is closed before this, since Windows generally refuses
  // to delete a file that is still open.
  deleteFrameFile(*path);
  co_return "data:image/jpeg;base64," + bytes.toBase64().toStdString();
}

QCoro::Task<Json> getVideoFrame(JsonMap) {
  QCoro::Task<std::string> capture = captureFrameData();
  Json data = Json::object();
  data["frameData"] = co_await std::move(capture);
  co_return data;
}

QCoro::Task<Json> getAppVersion(JsonMap) {
  Json data = Json::object();
  data["appVersion"] = desktopChannel().appVersion().value_or("");
  co_return data;
}

QCoro::Task<Json> seekVideo(JsonMap data) {
  // The map is this call's own copy, so operator[] on a missing key merely adds a null to it, and
  // the parser is given that null.
  const auto position = Tools::parseInt(data["position"]);
  videoCommands().seekTo(static_cast<int>(position), SeekFrom::note);
  // A null result still produces a reply, with "data": null, which tells the page that the method
  // has run.
  co_return Json();
}

// The toast runs detached and showToast does not wait for it, so a failure can no longer become
// the reply's error and is logged instead.
QCoro::Task<> toastQuietly(QCoro::Task<> toast) {
  try {
    co_await std::move(toast);
  } catch (const std::exception& error) {
    VnConsole::error(std::string("toast: ") + error.what(), kWebBridgeWindowsTag, false);
  }
}

QCoro::Task<Json> showToast(JsonMap data) {
  const auto type = Tools::parseInt(data["type"]);
  const QString text = QString::fromStdString(Tools::parseString(data["text"]));
  const std::string fid = Tools::parseString(data["fid"]);
  const std::string pdirFid = Tools::parseString(data["pdir_fid"]);
  const JsonMap statExtra = Tools::parseJsonMap(data["stat_extra"]);
  StrongToastArgs args;
  switch (type) {
    case 1:
    case 2:
      args.icon = type == 1 ? Toast::kSuccessIcon : Toast::kFailIcon;
      args.duration = std::chrono::milliseconds(3000);
      break;
    // Without a fid there is nothing to open, so the toast gets no button and keeps the default
    // duration of StrongToastArgs.
    case 3:
      args.icon = Toast::kSuccessIcon;
      if (!fid.empty()) {
        args.buttonText = QString::fromUtf8("去查看");
        args.duration = std::chrono::milliseconds(5000);
        // The captures are copies because the tap comes after this coroutine and its locals are
        // gone.
        args.onButtonTap = [fid, pdirFid, statExtra] {
          noteStatClick("export_toast", statExtra);
          detachBridgeTask(bridge4uvo().openPdirDirectory(fid, pdirFid));
        };
      }
      break;
    default:
      detachBridgeTask(toastQuietly(Toast::showText(text)));
      co_return Json();
  }
  detachBridgeTask(toastQuietly(Toast::strongToast(text, std::move(args))));
  co_return Json();
}

QCoro::Task<Json> showImagePreview(JsonMap data) {
  const std::string title = store().state().video.fileTitle() + "_笔记截图";
  std::vector<ImagePreviewItem> items;
  const JsonList list = Tools::parseList(data["imageList"]);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // One bad entry fails the whole call before any preview opens; for a request, this text
    // becomes the reply's "error".
    if (!list[i].is_object()) throw PageMethodError("an image entry is not an object");
    const JsonMap& entry = list[i].get_ref<const JsonMap&>();
    ImagePreviewItem item;
    item.url = QString::fromStdString(ToolsExt::getString(entry, "download_url"));
    // Numbering starts at 1: with the file title "Math", the first image is named "Math_笔记截图_1".
    item.name = QString::fromStdString(title + "_" + std::to_string(i + 1));
    items.push_back(std::move(item));
  }
  ImagePreviewOptions options;
  options.onLoadFinish = [](const ImagePreviewItem&, bool ok) {
    JsonMap event;
    event["d"] = "fullscreen_loading";
    event["loading_result"] = ok ? "success" : "fail";
    noteStatEvent("note_fullscreen_loading", event);
  };
  QCoro::Task<> preview = ImagePreviewHelper::show(
      std::move(items), static_cast<int>(Tools::parseInt(data["index"])), std::move(options));
  // The reply waits for the preview task, unlike showToast, which answers without waiting for its
  // toast.
  co_await std::move(preview);
  co_return Json();
}

QCoro::Task<Json> upateTimeBlocks(JsonMap data) {
  NoteUpdateAction update;
  // Each update publishes a new immutable list, so a reader still holding the previous pointer
  // sees no change under it. An empty "blockList" gives an empty list, not a null pointer.
  update.timeBlocks = std::make_shared<const std::vector<NoteTimeBlock>>(
      page::readTimeBlocks(Tools::parseList(data["blockList"])));
  store().dispatch(update);
  co_return Json();
}

QCoro::Task<Json> renderStart(JsonMap) {
  // The callback runs from a copy, so it may replace onNoteRenderStart, for example through
  // attach, without destroying itself while it runs.
  if (auto callback = webBridgeWin().onNoteRenderStart) callback();
  co_return Json();
}

QCoro::Task<Json> renderFinish(JsonMap) {
  if (auto callback = webBridgeWin().onNoteRenderFinish) callback();
  co_return Json();
}

QCoro::Task<Json> zarnStat(JsonMap data) {
  const auto eventId = Tools::parseInt(data["eventId"]);
  const std::string arg1 = Tools::parseString(data["arg1"]);
  JsonMap args = Tools::parseJsonMap(data["args"]);
  // The module's own arguments are written last, so they override entries of the same name sent by
  // the page.
  for (const auto& [key, value] : videoQueries().statBizArgs()) args[key] = value;
  switch (eventId) {
    case 2001:
      bridge4uvo().pageview(arg1, std::move(args));
      break;
    case 2101:
      bridge4uvo().click(arg1, std::move(args));
      break;
    case 2201:
      bridge4uvo().exposure(arg1, std::move(args));
      break;
    case 19999:
      bridge4uvo().event(arg1, std::move(args));
      break;
    default:
      // Other ids are passed on as decimal text, so 2102 arrives as "2102".
      bridge4uvo().others(std::to_string(eventId), arg1, std::move(args));
  }
  co_return Json();
}

// Keyboard focus is given by the platform view, which this build lacks.
QCoro::Task<Json> focusWebview(JsonMap) {
  throw PageMethodError("no web view to focus");
  // This unreachable co_return makes the function a coroutine, so the exception is held in the
  // returned task. Without it the throw would leave the call itself, which handleMessage makes
  // outside a try block for broadcasts.
  co_return Json();
}

// The "time" member of a mark: an integer, a real truncated toward zero, or
// a decimal text; anything else 0.
int markTime(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<int>();
  if (value.is_number_float()) return static_cast<int>(value.get<double>());
  if (value.is_string()) {
    return static_cast<int>(Tools::parseIntText(value.get<std::string>()).value_or(0));
  }
  return 0;
}

// Empty once white space is trimmed, Unicode white space included (a mark
// of full-width or no-break spaces shows as empty too).
bool blank(const std::string& text) {
  return QString::fromStdString(text).trimmed().isEmpty();
}

}  // namespace

namespace page {

// Keeps the page's order and the first mark with text at each time: (5, "a"), (5, "b"), (9, "c")
// gives 5 "a" and 9 "c". Marks whose time cannot be read count as 0, so at most one of them is
// kept.
std::vector<NoteTimeBlock> readTimeBlocks(const JsonList& blockList) {
  std::vector<NoteTimeBlock> kept;
  std::set<int> times;
  for (const Json& entry : blockList) {
    const JsonMap item = Tools::parseMap(entry);
    const int time = markTime((item.count("time") > 0) ? item.at("time") : Json());
    const std::string text =
        (item.count("content") > 0) ? Tools::parseString(item.at("content")) : "";
    // The blank test must come first, so that an empty mark does not claim its time: (5, " ")
    // followed by (5, "b") keeps "b".
    if (blank(text) || !times.insert(time).second) continue;
    kept.push_back(NoteTimeBlock{time, text});
  }
  return kept;
}

}  // namespace page

WebBridgeWindows::WebBridgeWindows()
    : m_methods{
          {"getUserInfo", PageMethod(getUserInfo)},
          {"getPlayPostion", PageMethod(getPlayPostion)},
          {"getVideoFrame", PageMethod(getVideoFrame)},
          {"getAppVersion", PageMethod(getAppVersion)},
          {"seekVideo", PageMethod(seekVideo)},
          {"showToast", PageMethod(showToast)},
          {"showImagePreview", PageMethod(showImagePreview)},
          {"upateTimeBlocks", PageMethod(upateTimeBlocks)},
          {"onNoteRenderStart", PageMethod(renderStart)},
          {"onNoteRenderFinish", PageMethod(renderFinish)},
          {"zarnStat", PageMethod(zarnStat)},
          {"focusWebview", PageMethod(focusWebview)},
      } {}

void WebBridgeWindows::setMethod(const std::string& name, PageMethod method) {
  // An unknown name is added, not just an existing one replaced.
  m_methods[name] = std::move(method);
}

std::string WebBridgeWindows::originOf(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) return "";
  const QString scheme = parsed.scheme().toLower();
  // Writing the default port out makes an https address without a port equal to the same one with
  // 443. Other schemes without a port end in ":-1", which still compares consistently.
  const int defaultPort = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  return (scheme + "://" + parsed.host().toLower() + ":" +
          QString::number(parsed.port(defaultPort)))
      .toStdString();
}

std::string WebBridgeWindows::noteOrigin() {
  return originOf(Config::noteWebUrl());
}

bool WebBridgeWindows::trusted() const {
  // The empty test is needed because originOf gives "" for an unusable address; two such results
  // would otherwise count as a match.
  return !m_pageOrigin.empty() && m_pageOrigin == noteOrigin();
}

void WebBridgeWindows::attach(std::shared_ptr<Controller> controller,
                              std::function<void()> onRenderStart,
                              std::function<void()> onRenderFinish) {
  // Replies go to the attached view only, so the previous view's page is
  // no longer heard.
  m_messages.cancel();
  m_urls.cancel();
  m_controller = std::move(controller);
  onNoteRenderStart = std::move(onRenderStart);
  onNoteRenderFinish = std::move(onRenderFinish);
  // The old view's origin must not carry over, or the new view's messages would be accepted before
  // it had reported an address.
  m_pageOrigin.clear();
  // A null controller simply detaches: no stream is listened to and the origin stays empty.
  if (!m_controller) return;
  m_urls =
      m_controller->url().listen([this](const std::string& url) { m_pageOrigin = originOf(url); });
  m_messages = m_controller->webMessage().listen(
      [this](const QJsonValue& message) { handleMessage(message); });
}

void WebBridgeWindows::handleMessage(const QJsonValue& message) {
  if (!message.isString() || !trusted()) return;
  // With exceptions turned off, malformed text parses to a discarded value, which the object test
  // below drops together with arrays and plain values.
  const Json envelope = Json::parse(message.toString().toStdString(), nullptr, false);
  if (!envelope.is_object()) return;
  const JsonMap& object = envelope.get_ref<const JsonMap&>();
  const std::string type = ToolsExt::getString(object, "type");
  if (type == kRequest) {
    // The controller goes along as a weak pointer, so a slow method does not keep a replaced view
    // alive and handleRequest can tell whether that view is still attached.
    detachBridgeTask(handleRequest(ToolsExt::getString(object, "id"),
                                   ToolsExt::getString(object, "method"),
                                   ToolsExt::getJsonMap(object, "data"), m_controller));
  } else if (type == kResponse) {
    handleResponse(object);
  } else if (type == kBroadcast) {
    // A broadcast gets no reply, so an unknown method is dropped silently and a failure is only
    // logged.
    const auto found = m_methods.find(ToolsExt::getString(object, "method"));
    if (found == m_methods.end()) return;
    QCoro::Task<Json> run = found->second(ToolsExt::getJsonMap(object, "data"));
    // The task is a parameter and not a capture: parameters live in the coroutine's frame, while
    // captures would die with this temporary lambda at the first suspension.
    detachBridgeTask([](QCoro::Task<Json> task) -> QCoro::Task<> {
      try {
        co_await std::move(task);
      } catch (const std::exception& error) {
        VnConsole::error(std::string("note page broadcast: ") + error.what(), kWebBridgeWindowsTag,
                         false);
      }
    }(std::move(run)));
  }
}

QCoro::Task<> WebBridgeWindows::handleRequest(std::string id, std::string method, JsonMap data,
                                              std::weak_ptr<Controller> from) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["method"] = method;
  const auto found = m_methods.find(method);
  if (found == m_methods.end()) {
    reply["error"] = kInvalidMethod;
  } else {
    std::string failure;
    try {
      QCoro::Task<Json> run = found->second(std::move(data));
      reply["data"] = co_await std::move(run);
    } catch (const std::exception& error) {
      failure = error.what();
      // An empty message would look like success to the test below, so it is replaced with the
      // general error text.
      if (failure.empty()) failure = kMethodError;
    } catch (...) {
      failure = kMethodError;
    }
    if (!failure.empty()) reply["error"] = failure;
  }
  // The page may have navigated, or another view may have taken over, while
  // the method ran.
  const auto to = from.lock();
  if (!to || to != m_controller || !trusted()) co_return;
  send(std::move(reply), kResponse, to);
}

void WebBridgeWindows::handleResponse(const JsonMap& envelope) {
  const std::string id = ToolsExt::getString(envelope, "id");
  const auto found =
      std::find_if(m_tasks.begin(), m_tasks.end(), [&](const Task& task) { return task.id == id; });
  // An id that is not waiting, such as that of a second response to the same call, is ignored.
  if (found == m_tasks.end()) return;
  // The entry is copied and erased before its callback runs. Resolving resumes the waiting call
  // immediately, and code there may call again and grow m_tasks, which would invalidate the
  // iterator.
  const Task task = *found;
  m_tasks.erase(found);
  const std::string error = ToolsExt::getString(envelope, "error");
  // A non-empty "error" decides the outcome, even if "data" is present as well.
  if (!error.empty()) {
    task.reject(error);
  } else {
    task.resolve(ToolsExt::getJsonMap(envelope, "data"));
  }
}

void WebBridgeWindows::send(Json message, const std::string& type,
                            const std::shared_ptr<Controller>& to) {
  // The type is added here for both directions: a finished seekVideo request with id "7" goes out
  // with id "7", method "seekVideo", data null and type "RESPONSE".
  message["type"] = type;
  if (!to) return;
  detachBridgeTask(postQuietly(to, message.dump()));
}

QCoro::Task<Json> WebBridgeWindows::call(std::string method) {
  // Shared by both callbacks and the awaiter, so it outlives the erased Task whichever side
  // finishes first.
  auto outcome = std::make_shared<CallOutcome>();
  Task task;
  task.id = CommonUtil::uuid();
  task.resolve = [outcome](Json data) { outcome->complete(std::move(data)); };
  task.reject = [outcome](std::string error) { outcome->complete(std::move(error)); };
  // Listed before the request is sent, so that a response finds its entry however soon it arrives.
  m_tasks.push_back(task);
  Json request = Json::object();
  request["id"] = task.id;
  request["method"] = method;
  request["data"] = Json::object();
  if (trusted()) send(std::move(request), kRequest, m_controller);
  auto result = co_await CallOutcome::Awaiter{outcome};
  // reject stores a string and resolve stores a Json, so the variant's active type tells failure
  // from success.
  if (auto* error = std::get_if<std::string>(&result)) throw BridgeCallError(*error);
  co_return std::get<Json>(std::move(result));
}

WebBridgeWindows& webBridgeWin() {
  // Lives for the whole run; never destroyed at exit, after the controllers.
  static auto* bridge = new WebBridgeWindows();
  return *bridge;
}

}  // namespace vorna::note
