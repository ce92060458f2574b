/*
 * Shows one toast at a time in the root overlay of the registered context, with a single state
 * shared by the whole process. Toast::toast() drops the entry on screen, adds a new one and starts
 * the hide timer; the timer starts the fade-out, and the end of the fade removes the entry. The
 * other show functions only prepare arguments and go through Toast::toast(). A context with a root
 * overlay has to be set before a toast can appear; without it the returned task carries an error.
 */
#include "vorna_video_paly/component/toast/toast.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <stdexcept>

#include "tulo/clock.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/component/toast/strong_toast.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

const QString kVolumeImage = ":/vorna_video_paly/assets/images/video_player/video_paly_volume.png";
const QString kMuteImage =
    ":/vorna_video_paly/assets/images/video_player/video_paly_volume_mute.png";
const QString kMuted = QStringLiteral("已静音");
const QString kNoteReady = QStringLiteral("笔记初始化成功");
constexpr int kTypeIconSize = 32;

void debugLine(const char* what, const QString& message) {
  VnConsole::info(std::string(what) + " " + message.toStdString(), "Toast");
}

// The overlay entry of one toast: a box of the available width 120 px below
// the top of the window, the content centred in it with 80 px on each side,
// faded in and out over 100 ms.
class ToastEntry : public QWidget {
 public:
  // Takes over `content`, which must not be null, and makes it a child of the entry. Unless
  // `clickable` is set, the whole entry, its content included, lets mouse events through.
  ToastEntry(QWidget* overlay, std::unique_ptr<QWidget> content, bool clickable)
      : QWidget(overlay),
        m_content(content.release()),
        m_fade(
            Toast::kFade, [this] { repaintFade(); },
            [this](EngineAnimation::Status status) {
              if (status == EngineAnimation::Status::dismissed) onFadedOut();
            }) {
    setObjectName("ToastEntry");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents, !clickable);
    m_content->setParent(this);
    m_content->show();
    // The effect has to exist before the fade starts, since repaintFade() uses it without a check.
    // The content owns it from setGraphicsEffect() on.
    m_opacity = new QGraphicsOpacityEffect(m_content);
    m_opacity->setOpacity(1.0);
    m_content->setGraphicsEffect(m_opacity);
    // The initial opacity is 1 without an animation.
    m_fade.forward();
    // The entry is not in a layout, so it has to follow the overlay's size by itself.
    overlay->installEventFilter(this);
    relayout();
  }

  QWidget* content() const { return m_content; }
  // Ends the fade at once (the entry is being removed).
  void stopFade() { m_fade.stop(); }
  double opacity() const { return m_fade.value(); }

  // Only starts the fade. After a reverse run the dismissed status calls onFadedOut, and that
  // removes the entry.
  void setShown(bool shown) {
    debugLine("toast builder:", Toast::message());
    if (shown)
      m_fade.forward();
    else
      m_fade.reverse();
  }

  // Example: a 1280 px window with the panel and the note open leaves 1280 - 709 = 571 px, and 571
  // - 2 * 80 = 411 px for the content. A content that wants 500 px is cut to 411 and placed at x =
  // (571 - 411) / 2 = 80.
  void relayout() {
    debugLine("toast builder:", Toast::message());
    const int width = availableWidth();
    const int inner = std::max(0, width - 2 * Toast::kSideSpace);
    // A view without a layout has no valid size hint; its fixed size is also its minimum size, so
    // taking the larger of the two covers both kinds of content.
    QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    size.setWidth(std::min(size.width(), inner));
    setGeometry(0, Toast::kTopOffset, width, size.height());
    m_content->setGeometry((width - size.width()) / 2, 0, size.width(), size.height());
    // Only the content takes the pointer, not the rest of the row.
    setMask(m_content->geometry());
  }

  // Called once the fade-out has ended.
  std::function<void()> onFadedOut;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
  }

 private:
  // The width beside the side panel, never below zero: a 600 px window with panel and note gives
  // 0, not -109.
  int availableWidth() const {
    const auto* window = parentWidget();
    int width = window ? window->width() : 0;
    const auto& state = store().state().window;
    if (state.windowStyle == WindowStyle::panel)
      width -= state.subPanelState == SubPanelState::note ? Toast::kPanelAndNoteWidth
                                                          : Toast::kPanelWidth;
    return std::max(0, width);
  }
  void repaintFade() { m_opacity->setOpacity(m_fade.value()); }

  QWidget* m_content;
  QGraphicsOpacityEffect* m_opacity = nullptr;
  EngineAnimation m_fade;
};

struct ToastState {
  bool enabled = true;
  // Neither widget is owned here. Both pointers turn null when their widget is destroyed, for
  // example when the overlay goes and takes the entry with it.
  QPointer<QWidget> context;
  QPointer<ToastEntry> entry;
  bool shown = false;
  // Start of the latest toast; the hide timer measures its age from here.
  tulo::Clock::TimePoint startTime{};
  QString message;
  std::optional<ToastType> type;
  tulo::Timer hideTimer;
};

// Never destroyed: its timer and views must not outlive the event loop's
// clock and application at process exit.
ToastState& state() {
  static auto* instance = new ToastState;
  return *instance;
}

// May run inside the entry's own fade callback or a tap on its button, so the widget is hidden and
// detached now but deleted only from the event loop. The shared pointer is cleared first, which
// makes a nested call return at once, and the callback is dropped before the fade is stopped.
void removeEntry() {
  auto& s = state();
  if (!s.entry) return;
  ToastEntry* entry = s.entry;
  s.entry = nullptr;
  entry->onFadedOut = nullptr;
  entry->stopFade();
  entry->hide();
  entry->setParent(nullptr);
  entry->deleteLater();
}

// The volume icon depends on the text: only a message equal to kMuted gets the mute image. A null
// result means a toast without an icon.
std::unique_ptr<QWidget> typeIcon(std::optional<ToastType> type, const QString& message) {
  if (!type) return nullptr;
  switch (*type) {
    case ToastType::volume: {
      auto icon = std::make_unique<internal::TintedImage>(
          kTypeIconSize, message == kMuted ? kMuteImage : kVolumeImage, look::kText);
      icon->setObjectName("VolumeIcon");
      return icon;
    }
    case ToastType::speed:
      return std::make_unique<internal::SpeedAnimation>(false);
    case ToastType::back:
      return std::make_unique<internal::SpeedAnimation>(true);
    case ToastType::text:
      break;
  }
  return nullptr;
}

// The co_return is never reached, but it makes this a coroutine: the exception is then stored in
// the task and thrown where the task is awaited, not at the call. `reason` is taken by value so
// that the coroutine holds its own copy.
QCoro::Task<> failed(std::string reason) {
  throw std::logic_error(reason);
  co_return;
}

QCoro::Task<> done() {
  co_return;
}

}  // namespace

// Not a coroutine itself, so all the work is done before it returns, whether or not the task is
// awaited.
QCoro::Task<> Toast::toast(const QString& message, ToastArgs args) {
  auto& s = state();
  if (!s.enabled) return done();
  // This and the checks around it come before any change, so a refused request leaves the current
  // toast and its timer running.
  if (message.isEmpty() && !args.child) return done();
  QWidget* overlay = rootOverlayOf(s.context);
  if (!overlay) return failed("Toast: no display context with a root overlay is registered");
  // The old timer must not live on, or it would act on the new toast.
  if (s.hideTimer.isActive()) {
    debugLine("toast cancel:", message);
    s.hideTimer.cancel();
  }
  s.message = message;
  s.startTime = tulo::clock().now();
  s.type = args.type;
  s.shown = true;
  debugLine("toast begin:", message);
  removeEntry();

  // `child` is called only here, after all checks, and takes precedence over the icon chosen by
  // `type`. The released icon passes to the StrongToast, which becomes its parent.
  std::unique_ptr<QWidget> content =
      args.child ? args.child()
                 : std::make_unique<internal::StrongToast>(message, QString(), QString(), nullptr,
                                                           typeIcon(args.type, message).release());
  auto* entry = new ToastEntry(overlay, std::move(content), args.clickable);
  entry->onFadedOut = [] {
    debugLine("toast end:", state().message);
    removeEntry();
  };
  s.entry = entry;
  entry->show();
  const auto duration = args.duration;
  // With the default 1500 ms the timer fires at 1600 ms, finds the toast old enough and starts the
  // 100 ms fade, so the entry goes at about 1700 ms. If a later toast has moved startTime, the age
  // is too small and nothing happens.
  s.hideTimer = tulo::Timer::singleShot(duration + kHideSlack, [duration] {
    auto& s = state();
    if (tulo::clock().now() - s.startTime < duration) return;
    s.shown = false;
    debugLine("toast hide:", s.message);
    if (s.entry) s.entry->setShown(false);
  });
  return done();
}

QCoro::Task<> Toast::showText(const QString& message) {
  ToastArgs args;
  args.type = ToastType::text;
  return toast(message, std::move(args));
}

QCoro::Task<> Toast::strongToast(const QString& message, StrongToastArgs args) {
  // Read before `args` is moved into the lambda below, which leaves its strings empty.
  const bool clickable = !args.buttonText.isEmpty();
  ToastArgs toastArgs;
  toastArgs.clickable = clickable;
  toastArgs.duration = args.duration;
  toastArgs.child = [message, args = std::move(args)]() -> std::unique_ptr<QWidget> {
    return std::make_unique<internal::StrongToast>(message, args.icon, args.buttonText,
                                                   args.onButtonTap);
  };
  return toast(message, std::move(toastArgs));
}

QCoro::Task<> Toast::showSuccess() {
  StrongToastArgs args;
  args.icon = kSuccessIcon;
  return strongToast(kNoteReady, std::move(args));
}

// Takes the entry away at once, without the fade-out.
void Toast::clear() {
  // Nothing is left for the hide timer to end.
  state().hideTimer.cancel();
  removeEntry();
}

void Toast::disable() {
  clear();
  state().enabled = false;
}

bool Toast::enabled() {
  return state().enabled;
}
// Passing false only blocks later requests; a toast on screen runs to its end, unlike with
// disable().
void Toast::setEnabled(bool enabled) {
  state().enabled = enabled;
}
QWidget* Toast::context() {
  return state().context;
}
// Affects the next toast only; an entry already on screen stays in the overlay it was created in.
void Toast::setContext(QWidget* context) {
  state().context = context;
}

QWidget* Toast::entry() {
  return state().entry;
}
QString Toast::message() {
  return state().message;
}
std::optional<ToastType> Toast::type() {
  return state().type;
}
// Turns false when the hide timer starts the fade-out, while entry() still returns the view until
// the fade has ended.
bool Toast::shown() {
  return state().shown;
}

}  // namespace vorna
