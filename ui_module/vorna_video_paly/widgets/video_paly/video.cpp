/*
 * Hosts the player page: it starts the player, keeps the frame in step with the window state,
 * turns key presses into bus events and reports how long the launch took. The constructor runs
 * create() first, which registers the observer, starts the asynchronous work and hooks up the bus,
 * and then builds the first frame from the store. From then on store changes arrive in build(),
 * while the player arrives through onPlayerCreate() and is handed to the current frame and to
 * later ones. The first paint triggers the launch record, so that it measures up to something
 * visible.
 */
#include "vorna_video_paly/widgets/video_paly/video.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <array>
#include <utility>

#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vorna_video_paly/args.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/launch_keys.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/controller/keyboard_keys.h"
#include "vorna_video_paly/store/effects/controller/key_controller.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/video_paly/video_frame.h"
#include "vorna_video_paly/widgets/video_paly/video_keys.h"

namespace vorna {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString qtext(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The launch argument "t0" (milliseconds since the epoch), when it is a
// positive number.
std::optional<double> launchT0() {
  const std::optional<std::string> raw = args().get(launch_keys::kT0);
  if (!raw) return std::nullopt;
  const double t0 = Tools::parseDouble(Json(*raw), 0.0);
  // Written as a negation so that NaN is rejected together with zero and negative numbers.
  if (!(t0 > 0)) return std::nullopt;
  return t0;
}

// Asks for the user information; once it is there, the page's common
// statistic parameters and the opening's statistic with its cost since "t0"
// (0 without a usable "t0").
QCoro::Task<> updateUserInfoAndReport() {
  try {
    auto update = desktopChannel().updateUserInfo();
    co_await std::move(update);
  } catch (const std::exception& e) {
    // Without the user information neither the common parameters nor the opening statistic is
    // sent.
    VnConsole::error(std::string("updateUserInfo: ") + e.what(), "Video", false);
    co_return;
  }
  // Read after the await, so the cost includes the wait for the user information. With "t0" 1000
  // and a clock of 1850.7 the cost is 850, the fraction being cut off.
  const std::optional<double> t0 = launchT0();
  const auto cost =
      t0 ? static_cast<std::int64_t>(CommonUtil::currentTimeMillis() - *t0) : std::int64_t{0};
  bridge4uvo().baseParams(JsonMap{{keyText(video_keys::kPage), keyText(video_keys::kPageName)}});
  JsonMap data;
  data[keyText(video_keys::kCost)] = cost;
  data[keyText(video_keys::kOpenWindowType)] =
      keyText(desktopChannel().isAudio() ? video_keys::kAudio : video_keys::kVideo);
  bridge4uvo().event(keyText(video_keys::kOpenPlayerSuccess), std::move(data));
}

struct KeyId {
  int qtKey;
  std::string_view id;
};
// Qt has separate codes for the main Return key and the keypad's Enter; both map to one id, so
// listeners need not tell them apart.
constexpr std::array<KeyId, 8> kKeyIds{{
    {Qt::Key_Up, keyboard_keys::kArrowUp},
    {Qt::Key_Down, keyboard_keys::kArrowDown},
    {Qt::Key_Left, keyboard_keys::kArrowLeft},
    {Qt::Key_Right, keyboard_keys::kArrowRight},
    {Qt::Key_Space, keyboard_keys::kSpace},
    {Qt::Key_Escape, keyboard_keys::kEscape},
    {Qt::Key_Return, keyboard_keys::kEnter},
    {Qt::Key_Enter, keyboard_keys::kEnter},
}};

}  // namespace

VideoFrameView VideoFrameView::of(const AppState& state) {
  return {state.window.windowStyle, state.video.hoverOff,
          state.window.subPanelState != SubPanelState::none};
}

Video::Video(QWidget* parent) : QWidget(parent) {
  setObjectName("Video");
  setFocusPolicy(Qt::StrongFocus);
  create();
  m_view = VideoFrameView::of(store().state());
  // The first build is made by hand, after create() has dispatched the player information; the
  // subscription takes over for later changes.
  build(m_view);
  m_frameSubscription = store().container().connect<VideoFrameView>(
      [](const AppState& state) { return VideoFrameView::of(state); },
      [this](const VideoFrameView& view) { build(view); });
}

Video::~Video() {
  // The registry was given a plain pointer to this page, which must be gone from it before the
  // page is.
  videoObservers().removeObserver(this);
}

void Video::create() {
  // The launch-timing record goes out after the first paint.
  m_launchReportPending = true;
  UpdateVideoPlayerInfoAction playerInfo;
  // Without a media source the action still goes out, with its default player id.
  if (const auto& source = desktopChannel().mediaSource()) playerInfo.playerId = source->playerId;
  store().dispatch(playerInfo);
  sornReport().initialization();
  auto userInfo = updateUserInfoAndReport();
  tulo::spawn(std::move(userInfo));
  // Registered before the player is requested, so that onPlayerCreate() cannot be missed.
  videoObservers().addObserver(this);
  auto player = videoCommands().createPlayer();
  tulo::spawn(std::move(player));
  listen();
}

void Video::listen() {
  // The destructor does not take these listeners off the bus. Each one therefore holds a QPointer,
  // which turns null with the page, and does nothing after that.
  const QPointer<Video> self(this);
  eventBus().on(keyText(event_names::kVideoChanged), [self](const std::any& argument) {
    if (self) self->onVideoChanged(argument);
  });
  eventBus().on(vexo::player_events::kOnAudioNoDriver, [self](const std::any&) {
    if (!self) return;
    ToastArgs args;
    args.duration = kNoAudioDeviceToastDuration;
    toastDetached(qtext(video_keys::kNoAudioDevice), std::move(args));
  });
  eventBus().on(vexo::player_events::kOnInit, [self](const std::any&) {
    if (self) self->onInit();
  });
}

void Video::onPlayerCreate(VideoManager&) {
  try {
    auto player = caspenController().player();
    if (!player) {
      update();
      return;
    }
    // Kept in the member as well as in the frame, because build() hands it to a frame that
    // replaces this one.
    m_controller = std::move(player);
    m_frame->setController(m_controller);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("onPlayerCreate: ") + e.what(), "Video", false);
  }
}

void Video::onVideoChanged(const std::any& argument) {
  // Once the page has a controller, further events of this kind are ignored: neither the player id
  // nor the window is touched.
  if (m_controller) return;
  const Json data = eventJson(argument);
  // Data that is no object, or has no player id, is passed on as a null Json; the object check
  // comes first because the lookup needs one.
  store().dispatch(UpdateVideoPlayerInfoAction(
      Tools::parseString(data.is_object() && data.contains(keyText(video_keys::kPlayerId))
                             ? data[keyText(video_keys::kPlayerId)]
                             : Json())));
  auto show = windowService().show();
  tulo::spawn(std::move(show));
}

void Video::onInit() {
  const AppState& state = store().state();
  // Copied out before the store's value is set to 0, since the toast below still needs the old
  // time.
  const int lastPlayTime = state.video.lastPlayTime;
  // In a window style other than normal the stored time stays as it is, so a later init in the
  // normal style can still show the toast.
  if (lastPlayTime <= 0 || state.window.windowStyle != WindowStyle::normal) return;
  // In place, without an action: nothing redraws for it.
  VideoState video = state.video;
  // With the time at 0, a second init event returns early and does not repeat the toast.
  video.lastPlayTime = 0;
  store().replaceVideoSilently(std::move(video));
  ToastArgs args;
  args.duration = kResumeToastDuration;
  toastDetached(qtext(video_keys::kResumePrefix) +
                    QString::fromStdString(CommonUtil::formatDuration(lastPlayTime)) +
                    qtext(video_keys::kResumeSuffix),
                std::move(args));
}

// Sends one record, as a success or a failure. With "t0" 1000 and a clock of 1850 the value is
// 850; a "t0" at or after the current time gives no positive span and is sent as a failure.
void Video::reportLaunchTiming() {
  Monitor record;
  record.msg = keyText(video_keys::kLaunchRecord);
  record.code = TrelkCode::launch;
  // The raw text is recorded before it is parsed, so a failed record still shows what was passed
  // in.
  record.c1 = args().get(launch_keys::kT0);
  const std::optional<double> t0 = launchT0();
  // Without a usable "t0" there is no launch time to measure.
  if (!t0) {
    record.value = 0.0;
    Trelk::fail(record);
    return;
  }
  const double elapsed = CommonUtil::currentTimeMillis() - *t0;
  record.value = elapsed;
  if (!(elapsed > 0)) {
    Trelk::fail(record);
    return;
  }
  if (tulo::currentPlatform() == tulo::Platform::MacOS) {
    Trelk::success(record);
    return;
  }
  // The record is captured by value, as the local one is gone when the timer fires.
  m_launchReport =
      tulo::Timer::singleShot(kLaunchReportDelay, [record] { Trelk::success(record); });
}

const std::shared_ptr<vexo::LumbraPlayerController>& Video::playerController() const {
  return m_controller;
}

// This frame is deleted when picture-in-picture is entered or left, so callers should ask again
// after such a change instead of keeping the pointer.
QWidget* Video::frame() const {
  return m_frame;
}
QWidget* Video::videoArea() const {
  return m_frame->videoArea();
}
QWidget* Video::sideArea() const {
  return m_frame->sideArea();
}
QWidget* Video::playerRegion() const {
  return m_frame->playerRegion();
}
QWidget* Video::part(VideoSlot slot) const {
  return m_frame->part(slot);
}

// Runs for the first view and for later changes. A switch between two styles that are both not
// picture-in-picture keeps the frame and only applies the view; crossing into or out of it
// replaces the frame first.
void Video::build(const VideoFrameView& view) {
  m_view = view;
  setFocus();
  Toast::setContext(this);
  ImagePreviewHelper::recordContext(this);
  const bool pip = view.windowStyle == WindowStyle::pip;
  // Entering picture-in-picture replaces the frame; leaving it builds the
  // frame anew.
  if (!m_frame || m_frame->isPip() != pip) {
    delete m_frame;
    m_frame = new internal::VideoFrame(pip, this);
    m_frame->setGeometry(rect());
    // Null until the player has been created; onPlayerCreate() then sets it on the frame that is
    // current.
    m_frame->setController(m_controller);
    // A child widget made after its parent became visible stays hidden until it is shown
    // explicitly.
    m_frame->show();
  }
  m_frame->apply(view);
}

std::string Video::logicalKeyId(int qtKey) {
  for (const KeyId& key : kKeyIds) {
    if (key.qtKey == qtKey) return keyText(key.id);
  }
  // A key outside the table gets its Qt code in decimal as its id, so Qt::Key_A becomes "65".
  return std::to_string(qtKey);
}

// Returns whether the key was consumed. That includes the swallowed auto-repeat releases, which
// the caller must accept too although nothing was emitted for them.
bool Video::emitKey(QKeyEvent* event, bool down) {
  const std::string id = logicalKeyId(event->key());
  if (!KeyControllerFace::instance().interceptHanlde(id)) return false;
  // A held key comes as pairs of auto-repeat releases and presses: only the
  // presses go out, as repeats, and the final real release.
  if (!down && event->isAutoRepeat()) return true;
  VideoKeyEvent key;
  key.type = down ? KeyEventType::down : KeyEventType::up;
  key.context = this;
  key.repeat = down && event->isAutoRepeat();
  eventBus().emit(id, key);
  return true;
}

void Video::keyPressEvent(QKeyEvent* event) {
  if (emitKey(event, true)) {
    event->accept();
  } else {
    // The base class leaves the event unaccepted, so Qt offers it to the parent widget.
    QWidget::keyPressEvent(event);
  }
}

void Video::keyReleaseEvent(QKeyEvent* event) {
  if (emitKey(event, false)) {
    event->accept();
  } else {
    QWidget::keyReleaseEvent(event);
  }
}

void Video::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), look::kBlack);
  if (!m_launchReportPending) return;
  // Cleared before the task is posted, so later paints do not send a second record.
  m_launchReportPending = false;
  const QPointer<Video> self(this);
  // Posted instead of called, so that the paint event finishes first; the QPointer covers a page
  // destroyed in between.
  tulo::postTask(this, [self] {
    if (self) self->reportLaunchTiming();
  });
}

void Video::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frame is made late in the constructor, so it may not exist yet; build() gives a new frame
  // the current rectangle itself.
  if (m_frame) m_frame->setGeometry(rect());
}

}  // namespace vorna
