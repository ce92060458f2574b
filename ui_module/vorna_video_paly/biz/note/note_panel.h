#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/trelk/monitor.h"
#include "vorna_video_paly/utils/json_types.h"
#include "webview_windows_ex/webview_controller.h"
#include "webview_windows_ex/webview_types.h"

// The note sub-panel's content: a loading view while the note is created,
// the note web page once it exists, or an error view with a retry, and the
// back control over its top left corner. It reports how long the page takes
// and how the panel ended as monitor records and statistics. UI event loop
// only.
namespace vorna::note {

class NoteEntryBack;
class WebviewRetryWidget;

// The page address: scheme, host, port and path of `base`, its own query,
// then "note_id", "video_id" and the statistic arguments (a later key
// replaces an earlier one in its place); the fragment is dropped.
std::string noteWebAddress(const std::string& base, const std::string& noteId,
                           const std::string& fid, const JsonMap& statArgs);

// The callbacks a note web view reports to its panel.
struct NoteWebviewCallbacks {
  std::function<void()> onPageStart;
  std::function<void()> onPageFinish;
  std::function<void(bool networkError)> onPageError;
  std::function<void()> onWebCrash;
  std::function<void()> onNoteRenderFinish;
};

// Picks the platform's web view: the embedded web view everywhere but
// macOS, which gets an empty box (its own view is not part of this build).
class NoteWebviewWrapper : public QWidget {
 public:
  NoteWebviewWrapper(std::string url, NoteWebviewCallbacks callbacks, QWidget* parent = nullptr);
  QWidget* variant() const { return m_variant; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_variant = nullptr;
};

// The page in the embedded web view, 354 px wide; its set-up starts when it
// is created and the controller is released when it is removed.
class NoteWebviewWindows : public QWidget {
 public:
  using Controller = webview_windows_ex::WebviewController;
  using WebErrorStatus = webview_windows_ex::WebErrorStatus;
  static constexpr int kWidth = 354;

  NoteWebviewWindows(std::string url, NoteWebviewCallbacks callbacks, QWidget* parent = nullptr);
  ~NoteWebviewWindows() override;

  const std::shared_ptr<Controller>& controller() const { return m_controller; }
  bool loading() const { return m_loading; }
  std::optional<WebErrorStatus> errorStatus() const { return m_status; }
  WebviewRetryWidget* errorView() const { return m_errorView; }
  // The page started rendering (through the bridge).
  void onRenderStart();
  // Stops every report to the panel (the view is about to go).
  void silence();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<> setUp();
  void rebuild();
  void layOut(const QSize& size);
  void retry(bool network);

  std::string m_url;
  NoteWebviewCallbacks m_callbacks;
  std::shared_ptr<Controller> m_controller = Controller::create();
  std::vector<std::function<void()>> m_cancels;
  bool m_loading = true;
  std::optional<WebErrorStatus> m_status;
  QWidget* m_page = nullptr;
  // The loading and error layers, or null.
  QWidget* m_content = nullptr;
  WebviewRetryWidget* m_errorView = nullptr;
  // Set once the view is silenced or going: its set-up and listeners then
  // leave it alone.
  bool m_silenced = false;
};

class NotePanel : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr int kWidth = 354;

  explicit NotePanel(QWidget* parent = nullptr);
  ~NotePanel() override;

  QWidget* content() const { return m_content; }
  NoteEntryBack* back() const { return m_back; }
  bool crashed() const { return m_crashed; }
  std::optional<bool> pageResult() const { return m_pageResult; }
  std::int64_t initWeb() const { return m_initWeb; }
  std::int64_t webLoad() const { return m_webLoad; }

  // The callbacks of the page view.
  void onPageStart();
  void onPageFinish();
  void onPageError(bool networkError);
  void onWebCrash();
  void onNoteRenderFinish();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  QWidget* buildView();
  QWidget* creationErrorView(bool network);
  std::int64_t msSinceStart() const;
  // A record of `code` with the note's file and document ids as c1 and c2.
  Monitor monitorOf(std::string msg, TrelkCode code) const;
  std::string resultText() const;
  void reportLoadFail(const std::string& errorMsg, const std::string& monitorMsg,
                      const std::string& c3);

  tulo::Clock::TimePoint m_startTime;
  bool m_firstLoad = true;
  bool m_crashed = false;
  std::optional<bool> m_pageResult;
  std::int64_t m_initWeb = 0;
  std::int64_t m_webLoad = 0;
  std::optional<NoteState> m_slice;
  QWidget* m_content = nullptr;
  NoteEntryBack* m_back = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna::note
