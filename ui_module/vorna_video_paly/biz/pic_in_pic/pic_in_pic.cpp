// Picture-in-picture: the bodies of the store's enter and exit thunks and
// the controls over the small window.
#include <QMouseEvent>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/biz/pic_in_pic/pip_control.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/json_value.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// This must stay first: the icon paths below are built from it during static initialisation, which
// runs top to bottom within one source file.
const QString kAssets = ":/vorna_video_paly/assets/images/video_player/";
const QString kRestoreIcon = kAssets + "pip_restore.svg";
const QString kPlayIcon = kAssets + "pip_play.svg";
const QString kPauseIcon = kAssets + "pip_pause.svg";
const QString kCloseIcon = kAssets + "pip_close.svg";
constexpr char kPictureBack[] = "picture_back";
constexpr char kPicturePause[] = "picture_pause";
constexpr char kPicturePlay[] = "picture_play";
constexpr char kPictureClose[] = "picture_close";

// The style in force just before picture-in-picture began; separate from
// the one full screen remembers.
std::optional<WindowStyle>& rememberedStyle() {
  // One value for the whole process, created on first use. Leaving picture-in-picture reads it
  // without clearing it, and the next entry from another style overwrites it.
  static std::optional<WindowStyle> held;
  return held;
}

JsonMap functionData(const char* d) {
  return JsonMap{{"c", "function"}, {"d", d}};
}

// Toasts back on, the remembered style (normal when none) and the window's
// normal size and always-on-top.
QCoro::Task<> leavePipStyle(Store& store) {
  // The state is updated before the window service is told to leave, and each step is awaited so
  // that callers continue only after both. A missing remembered style falls back to normal.
  Toast::setEnabled(true);
  const WindowStyle style = rememberedStyle().value_or(WindowStyle::normal);
  auto updating = store.dispatch(updateWindowState({.windowStyle = style}));
  co_await std::move(updating);
  auto leaving = windowService().exitPip();
  co_await std::move(leaving);
}

// The close button: the window is hidden for reuse, so it must not keep
// the small style or the disabled toasts for the next video.
QCoro::Task<> closeFromPip() {
  bridge4uvo().click(kPictureClose, functionData("close"));
  // The small style has to be undone before exitApp is dispatched. Unlike exitPipStyle, this path
  // does not look at the full-screen flag.
  Store& current = store();
  auto leaving = leavePipStyle(current);
  co_await std::move(leaving);
  auto closing = current.dispatch(exitApp());
  co_await std::move(closing);
}

// The click report names the action about to happen, so the state is read before smartPlay can
// change it. A video that is not prepared is reported as play even if isPlaying is set.
void togglePlay() {
  const VideoManagerQueries& manager = videoQueries();
  if (manager.isPrepared() && manager.isPlaying()) {
    bridge4uvo().click(kPicturePause, functionData("pause"));
  } else {
    bridge4uvo().click(kPicturePlay, functionData("play"));
  }
  videoCommands().smartPlay();
}

}  // namespace

namespace internal {
void resetRememberedPipStyle() {
  rememberedStyle().reset();
}
std::optional<WindowStyle> rememberedPipStyle() {
  return rememberedStyle();
}
}  // namespace internal

QCoro::Task<> enterPipStyle(Store& store) {
  Toast::disable();
  // Read before the dispatch below replaces it with pip. If a second entry stored pip here,
  // leaving would put the window back into the small style instead of the one the user came from.
  const WindowStyle style = store.state().window.windowStyle;
  // A second entry keeps the style to come back to.
  if (style != WindowStyle::pip) rememberedStyle() = style;
  auto updating = store.dispatch(vorna::updateWindowState({.windowStyle = WindowStyle::pip}));
  co_await std::move(updating);
  auto entering = windowService().enterPip();
  co_await std::move(entering);
}

QCoro::Task<> exitPipStyle(Store& store) {
  auto leaving = leavePipStyle(store);
  co_await std::move(leaving);
  // Checked only after the window has left the small mode, so the flag is the one in force after
  // both awaits, not the one at the call.
  if (store.state().video.isFullScreen) {
    auto toggling = windowService().toggleFullScreen();
    co_await std::move(toggling);
  }
}

PipControl::View PipControl::View::of(const AppState& state) {
  return View{state.video.hoverOff, state.video.isPlaying};
}

PipControl::PipControl(QWidget* parent) : QWidget(parent) {
  setObjectName("PipControl");
  setAttribute(Qt::WA_NoSystemBackground);
  // Without tracking, Qt sends move events only while a button is held, and plain hovering would
  // not reach mouseMoveEvent.
  setMouseTracking(true);
  m_back = new IconButton(
      kButtonSize, kButtonSize, kRestoreIcon, std::nullopt,
      [] {
        tulo::spawn(store().dispatch(exitPip()));
        bridge4uvo().click(kPictureBack, functionData("back"));
      },
      this);
  m_back->setObjectName("PipBack");
  m_play = new IconButton(kButtonSize, kButtonSize, kPlayIcon, std::nullopt, &togglePlay, this);
  m_play->setObjectName("PipPlay");
  // On macOS m_close stays null, so present and layoutButtons test it before use.
  if (tulo::currentPlatform() != tulo::Platform::MacOS) {
    m_close = new IconButton(
        kCloseSize, kCloseSize, kCloseIcon, std::nullopt, [] { tulo::spawn(closeFromPip()); },
        this);
    m_close->setObjectName("PipClose");
  }
  // The current state is drawn before subscribing, so the icon and visibility are right even if no
  // change follows. The buttons must already exist, because present uses m_back and m_play.
  m_view = View::of(store().state());
  present(m_view);
  m_subscription =
      store().container().connect<View>([](const AppState& state) { return View::of(state); },
                                        [this](const View& view) { present(view); });
}

PipControl::~PipControl() = default;

void PipControl::present(const View& view) {
  m_view = view;
  const bool shown = !view.hoverOff;
  // Idle: nothing drawn, and the pointer reaches the player below.
  setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
  for (IconButton* button : {m_back, m_play, m_close}) {
    if (button) button->setVisible(shown);
  }
  m_play->setIcon(view.isPlaying ? kPauseIcon : kPlayIcon);
}

// Only the left button starts a window drag.
void PipControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  event->accept();
  tulo::spawn(windowService().startDragging());
}

void PipControl::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  // Reached only while the controls are shown, since present makes the layer transparent to the
  // mouse when the pointer is idle.
  useIdle().onEvent();
}

void PipControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The constructor places no buttons, so their positions come from here and follow each change of
  // size.
  layoutButtons();
}

// For a 400 × 300 widget, top is 300 - 24 - 54 = 222 and left is (400 - 128) / 2 = 136, which puts
// back at x 136, play at 136 + 54 + 20 = 210 and close at (360, 12). Below a width of 128 left
// turns negative and the row sticks out on both sides.
void PipControl::layoutButtons() {
  const int top = height() - kRowBottom - kButtonSize;
  const int left = (width() - (2 * kButtonSize + kButtonGap)) / 2;
  m_back->move(left, top);
  m_play->move(left + kButtonSize + kButtonGap, top);
  if (m_close) m_close->move(width() - kCloseInset - kCloseSize, kCloseInset);
}

std::unique_ptr<QWidget> makePipControl() {
  // Created without a parent, so the caller owns the widget until it hands it on.
  return std::make_unique<PipControl>();
}

}  // namespace vorna
