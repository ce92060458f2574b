#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonValue>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/utils/json_types.h"
#include "webview_windows_ex/webview_controller.h"

// The script bridge between the note web page and the module. The page and
// the module exchange JSON envelopes {"id", "method", "data" | "error",
// "type"} as text; "type" is "REQUEST", "RESPONSE" or "BROADCAST".
//
// The page can read the user's cookie text through it, so the bridge only
// talks to the note page's own origin (scheme, host and port of the note
// page address): a message is handled only while the last main-frame address
// the view reported has that origin, and a reply is posted only if it still
// has when the reply is ready. Until the view reports an address nothing is
// handled. UI event loop only.
namespace vorna::note {

// A page method's failure text reaches the page as the reply's "error".
class PageMethodError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The page answered a call with an error.
class BridgeCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebBridgeWindows {
 public:
  using Controller = webview_windows_ex::WebviewController;
  // Takes the request's data object, gives the reply's data (or null).
  using PageMethod = std::function<QCoro::Task<Json>(JsonMap data)>;

  static constexpr char kRequest[] = "REQUEST";
  static constexpr char kResponse[] = "RESPONSE";
  static constexpr char kBroadcast[] = "BROADCAST";
  static constexpr char kInvalidMethod[] = "invalid_method";
  static constexpr char kMethodError[] = "method_error";

  WebBridgeWindows();

  // Serves the page of `controller` from now on: listens to its messages and
  // its main-frame addresses; the page origin is unknown until the first
  // address. The previous controller's listening ends.
  void attach(std::shared_ptr<Controller> controller, std::function<void()> onRenderStart,
              std::function<void()> onRenderFinish);
  // Sends a request to the page; completes with the reply's data, or fails
  // with BridgeCallError carrying the reply's error. No time-out.
  QCoro::Task<Json> call(std::string method);

  // One message posted by the page (the web-message stream's value).
  void handleMessage(const QJsonValue& message);

  std::function<void()> onNoteRenderStart;
  std::function<void()> onNoteRenderFinish;

  // "scheme://host:port" of an address (the scheme's default port when none
  // is written); "" when it has no scheme or host.
  static std::string originOf(const std::string& url);
  // The origin of the current environment's note page.
  static std::string noteOrigin();
  // The origin of the page shown now; "" while unknown.
  const std::string& pageOrigin() const { return m_pageOrigin; }
  std::shared_ptr<Controller> controller() const { return m_controller; }
  std::size_t pendingCalls() const { return m_tasks.size(); }

  // The page methods, by name.
  const std::map<std::string, PageMethod>& methods() const { return m_methods; }
  // Replaces one page method (tests, and features that arrive later).
  void setMethod(const std::string& name, PageMethod method);

 private:
  struct Task {
    std::string id;
    std::function<void(Json)> resolve;
    std::function<void(std::string)> reject;
  };

  bool trusted() const;
  QCoro::Task<> handleRequest(std::string id, std::string method, JsonMap data,
                              std::weak_ptr<Controller> from);
  void handleResponse(const JsonMap& envelope);
  void send(Json message, const std::string& type, const std::shared_ptr<Controller>& to);

  std::vector<Task> m_tasks;
  std::shared_ptr<Controller> m_controller;
  std::string m_pageOrigin;
  webview_windows_ex::BroadcastStream<QJsonValue>::Subscription m_messages;
  webview_windows_ex::BroadcastStream<std::string>::Subscription m_urls;
  std::map<std::string, PageMethod> m_methods;
};

// The module-wide bridge, created on first use.
WebBridgeWindows& webBridgeWin();

// The page methods' building blocks, for their tests.
namespace page {
// "upateTimeBlocks": the kept marks of a "blockList".
std::vector<NoteTimeBlock> readTimeBlocks(const JsonList& blockList);
}  // namespace page

}  // namespace vorna::note
