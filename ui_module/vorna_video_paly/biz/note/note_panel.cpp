/*
 * Shows the note as one replaceable view chosen from the store's note slice, and reports timings
 * and failures along the way. NotePanel rebuilds when loadState changes; once there is content it
 * forms the page address and creates a NoteWebviewWrapper, which holds a NoteWebviewWindows except
 * on macOS. That view sets up its controller in a coroutine, lays loading or error views over the
 * page and calls back into the panel, which turns the calls into statistics and monitor records. A
 * replaced view is silenced before its deferred deletion, so late events do not reach the panel.
 */
#include "vorna_video_paly/biz/note/note_panel.h"

#include <QPalette>
#include <QResizeEvent>
#include <QUrl>
#include <QUrlQuery>
#include <utility>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/note/note_stat.h"
#include "vorna_video_paly/biz/note/note_views.h"
#include "vorna_video_paly/biz/note/web_bridge_windows.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/console.h"
#include "webview_windows_ex/webview.h"

namespace vorna::note {
namespace {

constexpr char kNotePanelTag[] = "note_panel";
const QString kNetworkText = QString::fromUtf8("网络异常，请稍后重试");
const QString kOtherText = QString::fromUtf8("加载出错，请重试");
const QString kCrashText = QString::fromUtf8("笔记容器异常，请刷新重试");

// Takes a view out of the panel and deletes it later: a retry button may
// still be handling its own click.
void retire(QWidget* view) {
  if (!view) return;
  // A web view waiting for deletion reports nothing more.
  // The views have no meta-object of their own: found by their C++ type.
  if (auto* page = dynamic_cast<NoteWebviewWindows*>(view)) page->silence();
  for (auto* child : view->findChildren<QWidget*>()) {
    if (auto* page = dynamic_cast<NoteWebviewWindows*>(child)) page->silence();
  }
  // Deletion waits for the event loop, so the view is hidden and detached now: the replacement can
  // take its place at once, and searches of the parent's children no longer find it.
  view->hide();
  view->setParent(nullptr);
  view->deleteLater();
}

// The dark ground of the sub-panel, under the panel's own views and over a
// page that is not shown yet.
void paintDark(QWidget* view) {
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, look::kPanelNote);
  view->setPalette(palette);
  view->setAutoFillBackground(true);
}

void fillParent(QWidget* child, const QSize& size) {
  if (child) child->setGeometry(0, 0, size.width(), size.height());
}

template <class Task>
void detach(Task task) {
  tulo::spawn(std::move(task));
}

// Logs a failure instead of letting it leave the spawned task. `what` is held as a bare pointer
// until the task ends, so callers must pass text that lives that long, such as a literal.
QCoro::Task<> quietly(QCoro::Task<> task, const char* what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    VnConsole::error(std::string(what) + ": " + error.what(), kNotePanelTag, false);
  }
}

}  // namespace

std::string noteWebAddress(const std::string& base, const std::string& noteId,
                           const std::string& fid, const JsonMap& statArgs) {
  const QUrl parsed(QString::fromStdString(base));
  std::vector<std::pair<QString, QString>> items;
  // Replaces a repeated key where it first stood, also within the base's own query. With noteId
  // "9", the query "note_id=1&a=2&a=3" becomes "note_id=9&a=3", followed by video_id.
  auto put = [&items](const QString& key, const QString& value) {
    for (auto& item : items) {
      if (item.first == key) {
        item.second = value;
        return;
      }
    }
    items.emplace_back(key, value);
  };
  for (const auto& [key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) put(key, value);
  put("note_id", QString::fromStdString(noteId));
  put("video_id", QString::fromStdString(fid));
  for (const auto& [key, value] : statArgs) {
    put(QString::fromStdString(key), QString::fromStdString(Tools::parseString(value)));
  }
  QUrlQuery query;
  for (const auto& [key, value] : items) query.addQueryItem(key, value);
  QUrl address;
  address.setScheme(parsed.scheme());
  address.setHost(parsed.host());
  // QUrl gives -1 for a missing port, and setting -1 leaves the port out again.
  address.setPort(parsed.port());
  address.setPath(parsed.path());
  address.setQuery(query);
  return address.toString(QUrl::FullyEncoded).toStdString();
}

// ---- The wrapper ----

NoteWebviewWrapper::NoteWebviewWrapper(std::string url, NoteWebviewCallbacks callbacks,
                                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("NoteWebviewWrapper");
  if (tulo::currentPlatform() == tulo::Platform::MacOS) {
    m_variant = new QWidget(this);
    m_variant->setObjectName("NoteWebviewEmpty");
    m_variant->setFixedSize(0, 0);
    return;
  }
  m_variant = new NoteWebviewWindows(std::move(url), std::move(callbacks), this);
}

void NoteWebviewWrapper::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The empty box of macOS keeps its 0 x 0 size.
  if (dynamic_cast<NoteWebviewWindows*>(m_variant)) fillParent(m_variant, event->size());
}

// ---- The embedded web view ----

NoteWebviewWindows::NoteWebviewWindows(std::string url, NoteWebviewCallbacks callbacks,
                                       QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_callbacks(std::move(callbacks)) {
  setObjectName("NoteWebviewWindows");
  setFixedWidth(kWidth);
  rebuild();
  detach(setUp());
}

NoteWebviewWindows::~NoteWebviewWindows() {
  m_silenced = true;
  for (const auto& cancel : m_cancels) cancel();
  if (m_controller->value().isInitialized) {
    auto controller = m_controller;
    // The coroutine gets the controller as a parameter because parameters live in its frame. A
    // capture would live in the temporary lambda, gone at the end of this statement while stop and
    // dispose may still be pending.
    detach([](std::shared_ptr<Controller> controller) -> QCoro::Task<> {
      try {
        QCoro::Task<> stopping = controller->stop();
        co_await std::move(stopping);
        QCoro::Task<> disposing = controller->dispose();
        co_await std::move(disposing);
      } catch (const std::exception& error) {
        VnConsole::error(std::string("note web view end: ") + error.what(), kNotePanelTag, false);
      }
    }(std::move(controller)));
  }
}

QCoro::Task<> NoteWebviewWindows::setUp() {
  const QPointer<NoteWebviewWindows> self(this);
  // QPointer covers a deleted view, m_silenced one that is retired but still waiting for deletion.
  // The listeners below capture `this` and so make this test first.
  const auto alive = [self] { return self && !self->m_silenced; };
  auto controller = m_controller;
  try {
    QCoro::Task<> initializing = controller->initialize();
    co_await std::move(initializing);
    if (!alive()) co_return;
    webBridgeWin().attach(
        controller,
        [this, alive] {
          if (alive()) onRenderStart();
        },
        [this, alive] {
          if (alive() && m_callbacks.onNoteRenderFinish) m_callbacks.onNoteRenderFinish();
        });
    QCoro::Task<> background = controller->setBackgroundColor(0);
    co_await std::move(background);
    QCoro::Task<> popups = controller->setPopupWindowPolicy(1);
    co_await std::move(popups);
    QCoro::Task<> zoom = controller->setIsZoomControlEnabled(false);
    co_await std::move(zoom);
    QCoro::Task<> load = controller->loadUrl(m_url);
    co_await std::move(load);
  } catch (const std::exception& error) {
    // A failure is logged and the listeners are still added. If the controller never got
    // initialized, rebuild makes no page and the loading layer stays.
    VnConsole::error(std::string("note web view set-up: ") + error.what(), kNotePanelTag, false);
  }
  if (!alive()) co_return;
  auto crash = controller->crashed().listen([this, alive](const std::monostate&) {
    if (alive() && m_callbacks.onWebCrash) m_callbacks.onWebCrash();
  });
  auto loading = controller->loadingState().listen(
      [this, alive, controller](const webview_windows_ex::LoadingState& state) {
        if (!alive()) return;
        if (state == webview_windows_ex::LoadingState::navigationCompleted) {
          detach(quietly(controller->manuallySetFocus(), "focus"));
          if (m_callbacks.onPageFinish) m_callbacks.onPageFinish();
        }
        // onPageFinish runs panel code that can dispatch to the store, so this view may have been
        // silenced since the first test.
        if (!alive()) return;
        m_loading = state == webview_windows_ex::LoadingState::loading;
        rebuild();
      });
  auto errors = controller->onLoadError().listen([this, alive](const WebErrorStatus& status) {
    if (!alive()) return;
    m_status = status;
    rebuild();
  });
  m_cancels = {[crash]() mutable { crash.cancel(); }, [loading]() mutable { loading.cancel(); },
               [errors]() mutable { errors.cancel(); }};
  rebuild();
}

void NoteWebviewWindows::silence() {
  m_silenced = true;
  // Emptying the struct destroys the stored functions, so it must not happen while one of them
  // runs; this is why NotePanel::onWebCrash queues its rebuild.
  m_callbacks = {};
}

void NoteWebviewWindows::onRenderStart() {
  // Rendering after an error shows that the page has come back, so the error and loading layers
  // go. Without an error the loading layer is left to the loading-state listener.
  if (!m_status) return;
  m_loading = false;
  m_status.reset();
  rebuild();
}

void NoteWebviewWindows::retry(bool network) {
  JsonMap extras;
  extras["error_type"] = network ? 0 : 1;
  noteStatClick("error", extras);
  detach(quietly(m_controller->reload(), "reload"));
  m_loading = true;
  m_status.reset();
  rebuild();
}

void NoteWebviewWindows::rebuild() {
  // The page stays; the loading and error layers over it are built again.
  retire(m_content);
  m_content = nullptr;
  m_errorView = nullptr;
  if (!m_page && m_controller->value().isInitialized) {
    m_page = new webview_windows_ex::Webview(m_controller, this);
    m_page->setObjectName("NoteWebviewPage");
    m_page->show();
  }
  // With a page, no loading and no error there is no layer, and the page lies open. While loading
  // with an error set, both views are built and the error view, added later, lies on top.
  if (!m_page || m_loading || m_status) {
    m_content = new QWidget(this);
    paintDark(m_content);
    if (!m_page || m_loading) {
      auto* loadingView = new WebViewInitWidget(m_content);
      loadingView->setObjectName("NoteWebviewLoading");
    }
    // Building the error layer is also what reports it: each rebuild with a page and a status
    // sends one exposure and calls onPageError once.
    if (m_page && m_status) {
      const bool network = *m_status == WebErrorStatus::WebErrorStatusDisconnected;
      m_errorView = new WebviewRetryWidget(
          network ? kNetworkText : kOtherText, network ? kNetworkErrorImage : kExceptionImage,
          [this, network] { retry(network); }, WebviewRetryWidget::kRefreshLabel, m_content);
      JsonMap extras;
      extras["error_type"] = network ? "0" : "1";
      noteStatExposure("error", extras);
      if (m_callbacks.onPageError) m_callbacks.onPageError(network);
    }
    m_content->show();
  }
  layOut(size());
}

void NoteWebviewWindows::layOut(const QSize& size) {
  fillParent(m_page, size);
  if (!m_content) return;
  m_content->raise();
  fillParent(m_content, size);
  for (auto* child : m_content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    fillParent(child, size);
  }
}

void NoteWebviewWindows::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut(event->size());
}

// ---- The panel ----

NotePanel::NotePanel(QWidget* parent) : QWidget(parent), m_startTime(tulo::clock().now()) {
  setObjectName("NotePanel");
  paintDark(this);
  videoObservers().addObserver(this);
  noteStatExposure("panel");
  // Starts from the current state, so a notification that leaves loadState alone does not rebuild.
  // Changes to noteId, fid or tips alone are picked up at the next rebuild.
  auto last = std::make_shared<LoadState>(store().state().note->loadState);
  m_subscription = store().container().subscribe([this, last](const AppState& state) {
    if (state.note->loadState == *last) return;
    *last = state.note->loadState;
    rebuild();
  });
  rebuild();
}

NotePanel::~NotePanel() {
  videoObservers().removeObserver(this);
  const std::int64_t elapsed = msSinceStart();
  const std::string result = resultText();
  // A close within the first millisecond sends no note_close, but the monitor record below goes
  // out regardless. That record counts as a success whatever the page did; the outcome is in c3,
  // as "null" when the page reported neither success nor failure.
  if (elapsed > 0) {
    JsonMap data;
    data["time_consuming"] = elapsed;
    data["loading_result"] = result;
    noteStatEvent("note_close", data);
  }
  Monitor monitor = monitorOf("笔记销毁", TrelkCode::noteDestroy);
  monitor.value = static_cast<double>(elapsed);
  monitor.c3 = result;
  Trelk::success(monitor);
}

Monitor NotePanel::monitorOf(std::string msg, TrelkCode code) const {
  Monitor monitor;
  monitor.msg = std::move(msg);
  monitor.code = code;
  monitor.c1 = m_slice ? m_slice->fid : "";
  monitor.c2 = m_slice ? m_slice->noteId : "";
  return monitor;
}

std::int64_t NotePanel::msSinceStart() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - m_startTime)
      .count();
}

std::string NotePanel::resultText() const {
  if (!m_pageResult) return "null";
  return *m_pageResult ? "success" : "fail";
}

void NotePanel::rebuild() {
  // Copied before buildView, which reads this copy and not the store. Building a creation error
  // view also reports the failure, so an extra rebuild in that state sends an extra report.
  m_slice = *store().state().note;
  retire(m_content);
  m_content = buildView();
  m_content->setParent(this);
  fillParent(m_content, size());
  m_content->show();
  if (!m_back) m_back = new NoteEntryBack(this);
  m_back->move(4, 16);
  // New content is stacked above its older siblings, so the back control has to be raised again
  // after each rebuild.
  m_back->raise();
  m_back->show();
}

void NotePanel::reportLoadFail(const std::string& errorMsg, const std::string& monitorMsg,
                               const std::string& c3) {
  // Counted from the panel's creation, not from the latest attempt: a failure at 2 s and another
  // at 9 s after a retry report 2000 and 9000.
  const std::int64_t elapsed = msSinceStart();
  JsonMap data;
  data["d"] = "loading_result";
  data["loading_result"] = "fail";
  data["content_type"] = m_slice && m_slice->newCreate ? "0" : "1";
  data["time_consuming"] = elapsed;
  data["error_msg"] = errorMsg;
  noteStatEvent("note_loading_result", data);
  Monitor monitor = monitorOf(monitorMsg, TrelkCode::noteLoad);
  monitor.value = static_cast<double>(elapsed);
  monitor.c3 = c3;
  Trelk::fail(monitor);
}

QWidget* NotePanel::creationErrorView(bool network) {
  const std::string tips = m_slice ? m_slice->tips : "";
  const std::string text =
      network ? "网络异常，笔记创建失败" : (tips.empty() ? "笔记创建失败" : tips);
  const std::string errorMsg = network ? "网络异常" : text;
  reportLoadFail(errorMsg, "创建失败", errorMsg);
  return new WebviewRetryWidget(
      QString::fromStdString(text), network ? kNetworkErrorImage : kExceptionImage,
      [network] {
        // Needs no `this`: the retry goes through the store, and a change of loadState then
        // replaces this view.
        JsonMap extras;
        extras["error_type"] = network ? 0 : 2;
        noteStatClick("error", extras);
        detach(quietly(store().dispatch(retryCreateNote()), "retry"));
      },
      WebviewRetryWidget::kRetryLabel);
}

QWidget* NotePanel::buildView() {
  switch (m_slice->loadState) {
    case LoadState::idle:
      return new WebViewInitWidget();
    case LoadState::createError:
      return creationErrorView(false);
    case LoadState::notNetwork:
      return creationErrorView(true);
    case LoadState::content:
      break;
  }
  // Reached only for LoadState::content, so a creation error takes precedence over a crash. The
  // retry clears the flag, and the rebuild makes a new view with a new controller of its own.
  if (m_crashed) {
    return new WebviewRetryWidget(kCrashText, kExceptionImage, [this] {
      m_crashed = false;
      rebuild();
    });
  }
  NoteWebviewCallbacks callbacks;
  callbacks.onPageStart = [this] { onPageStart(); };
  callbacks.onPageFinish = [this] { onPageFinish(); };
  callbacks.onPageError = [this](bool network) { onPageError(network); };
  callbacks.onWebCrash = [this] { onWebCrash(); };
  callbacks.onNoteRenderFinish = [this] { onNoteRenderFinish(); };
  const std::string url = noteWebAddress(Config::noteWebUrl(), m_slice->noteId, m_slice->fid,
                                         videoQueries().statBizArgs());
  return new NoteWebviewWrapper(url, std::move(callbacks));
}

void NotePanel::onPageStart() {
  m_initWeb = msSinceStart();
}

void NotePanel::onPageFinish() {
  m_webLoad = msSinceStart();
  if (m_slice && m_slice->firstLoad) {
    detach(quietly(Toast::showSuccess(), "toast"));
    NoteUpdateAction shown;
    shown.firstLoad = false;
    store().dispatch(shown);
    // The dispatch leaves loadState as it was, so it brings no rebuild and no new copy of the
    // slice. Without this line the next finished load would show the toast a second time.
    m_slice->firstLoad = false;
  }
  m_firstLoad = false;
}

void NotePanel::onPageError(bool networkError) {
  m_pageResult = false;
  // m_firstLoad is the panel's own flag, cleared by the first finished page and not set again, so
  // later errors change the result but send no failure report. It is separate from the slice's
  // firstLoad, which guards the toast.
  if (!m_firstLoad) return;
  reportLoadFail("加载失败", "加载失败", networkError ? "load_neterr" : "load_other");
}

void NotePanel::onWebCrash() {
  Monitor monitor = monitorOf("webviewCrash", TrelkCode::webviewCrash);
  Trelk::fail(monitor);
  // Set at once, while the view is replaced only when the event loop runs again. With `this` as
  // context, the queued call is dropped if the panel is destroyed first.
  m_crashed = true;
  // The crash arrives from the view that is replaced here.
  QMetaObject::invokeMethod(
      this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void NotePanel::onNoteRenderFinish() {
  const std::int64_t bizLoad = msSinceStart();
  m_pageResult = true;
  Monitor monitor = monitorOf("加载成功", TrelkCode::noteLoad);
  // Both times count from the panel's creation: a page finished at 800 ms and rendered at 1200 ms
  // gives value 1200 and c4 "800".
  monitor.value = static_cast<double>(bizLoad);
  monitor.c3 = std::to_string(m_initWeb);
  monitor.c4 = std::to_string(m_webLoad);
  monitor.c5 = m_slice && m_slice->newCreate ? "0" : "1";
  Trelk::success(monitor);
}

void NotePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fillParent(m_content, event->size());
}

}  // namespace vorna::note
