/*
 * Draws two overlays for the video area from the store's state: a side-panel tab, and a loading,
 * transcoding or error display. The tab copies what it needs on every store change and repaints; a
 * tap dispatches foldPanel and sends a statistic. The display reduces the video slice to one
 * status, and a change of status creates, re-captions or deletes the spinner and rebuilds the
 * error box. The spinner also listens to player events on the event bus, so buffering can show or
 * hide it while the status stays the same.
 */
#include "vorna_video_paly/widgets/video_paly/video_overlays.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/loading/loading.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/store/effects/manager/video_manager_player.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/trelk/trelk.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/key_text.h"
#include "vorna_video_paly/widgets/video_paly/video_overlay_keys.h"

namespace vorna {
namespace events = vexo::player_events;
namespace {

constexpr double kTabRadius = 6;
constexpr double kArrowSize = 20;
constexpr double kArrowTurnOpen = 0;
constexpr double kArrowTurnClosed = 3.14;

// The size is passed along because a string_view need not end in a zero byte.
QString overlayText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The statistic of the side-panel toggle's tap, with the panel's state
// before it.
void reportPanelToggle(PanelState before) {
  // Opening and closing send the same panel_close name; the status field, taken before the tap
  // took effect, tells the two apart.
  JsonMap data;
  data[keyText(video_overlay_keys::kC)] = keyText(video_overlay_keys::kFunction);
  data[keyText(video_overlay_keys::kD)] = keyText(video_overlay_keys::kPanelTabbar);
  data[keyText(video_overlay_keys::kStatus)] = statStr(before);
  bridge4uvo().click(keyText(video_overlay_keys::kPanelClose), std::move(data));
}

}  // namespace

// --- CenterControl ---

CenterControl::CenterControl(QWidget* parent)
    : TapButton({}, parent), m_fade(kFade, [this] { update(); }) {
  setOnTap([this] { tap(); });
  setObjectName("CenterControl");
  unsetCursor();
  setAttribute(Qt::WA_TranslucentBackground);
  resize(kWidth, kHeight);
  const AppState& state = store().state();
  // Set by hand before follow() runs: follow() starts the fade only on a difference from
  // m_hoverOff, so a tab made while hover is already off has to start it here.
  m_hoverOff = state.video.hoverOff;
  if (m_hoverOff) m_fade.forward();
  follow(state);
  m_subscription =
      store().container().subscribe([this](const AppState& changed) { follow(changed); });
}

CenterControl::~CenterControl() = default;

// Runs once from the constructor and then on every store change. The fade starts only when
// hoverOff flips, so unrelated store changes do not restart it.
void CenterControl::follow(const AppState& state) {
  m_sharePreview = videoQueries().mediaSource().isSharePreview;
  if (state.video.hoverOff != m_hoverOff) {
    m_hoverOff = state.video.hoverOff;
    if (m_hoverOff) {
      m_fade.forward();
    } else {
      m_fade.reverse();
    }
  }
  m_window = state.window;
  setVisible(!m_sharePreview);
  // The empty box in place of the tab takes no tap.
  setAttribute(Qt::WA_TransparentForMouseEvents, !tabShown());
  update();
}

// In the normal style hover-off makes this false at once, so the tab goes without waiting for the
// fade. In the panel style it stays true and hover-off acts through opacity() alone.
bool CenterControl::tabShown() const {
  if (m_sharePreview) return false;
  return m_window.windowStyle == WindowStyle::panel ||
         (m_window.windowStyle == WindowStyle::normal && !m_hoverOff);
}

// The fade runs from 0 (shown) to 1 (gone), so a fade value of 0.25 gives an opacity of 0.75.
double CenterControl::opacity() const {
  return 1 - m_fade.value();
}

double CenterControl::arrowTurn() const {
  return m_window.windowStyle == WindowStyle::panel ? kArrowTurnOpen : kArrowTurnClosed;
}

void CenterControl::paintEvent(QPaintEvent*) {
  if (!tabShown()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity());
  // Rounded on the left, square on the right.
  const QRectF box = rect();
  QPainterPath shape;
  shape.moveTo(box.right() + 1, box.top());
  shape.lineTo(box.left() + kTabRadius, box.top());
  shape.quadTo(box.left(), box.top(), box.left(), box.top() + kTabRadius);
  shape.lineTo(box.left(), box.bottom() + 1 - kTabRadius);
  shape.quadTo(box.left(), box.bottom() + 1, box.left() + kTabRadius, box.bottom() + 1);
  shape.lineTo(box.right() + 1, box.bottom() + 1);
  shape.closeSubpath();
  painter.fillPath(shape, look::kPanelGlass);
  painter.fillPath(shape, look::kShadeStrong);
  QSvgRenderer arrow(kArrowIcon);
  // With the origin moved to the centre, the arrow turns about its own middle, and its rectangle
  // runs from -10 to 10 both ways.
  painter.translate(box.center());
  // arrowTurn() is in radians and QPainter::rotate takes degrees: 3.14 becomes about 179.9, an
  // arrow pointing the other way.
  painter.rotate(arrowTurn() * 180.0 / 3.14159265358979);
  arrow.render(&painter, QRectF(-kArrowSize / 2, -kArrowSize / 2, kArrowSize, kArrowSize));
}

bool CenterControl::hitButton(const QPoint& pos) const {
  return tabShown() && TapButton::hitButton(pos);
}

void CenterControl::tap() {
  // Read before the dispatch, because foldPanel changes the panel state and the statistic needs
  // the earlier one.
  const PanelState before = store().state().window.panelState;
  auto fold = store().dispatch(foldPanel());
  tulo::spawn(std::move(fold));
  reportPanelToggle(before);
}

// --- VideoLoading ---

VideoLoading::VideoLoading(bool visible, QString caption, QWidget* parent)
    : QWidget(parent), m_visible(visible), m_caption(std::move(caption)) {
  setObjectName("VideoLoading");
  setAttribute(Qt::WA_TranslucentBackground);
  m_ring = new Loading(Loading::Config{.visible = m_visible, .text = m_caption}, this);
  // The handlers below copy this guarded pointer, so an event that reaches one after the widget
  // has gone does nothing.
  const QPointer<VideoLoading> self(this);
  const auto listen = [this, &self](const char* name, void (VideoLoading::*handler)()) {
    // The name is kept beside the id because removing a listener from the bus takes both.
    m_listeners.emplace_back(name, eventBus().on(name, [self, handler](const std::any&) {
                               if (self) (self->*handler)();
                             }));
  };
  listen(events::kOnBufferStart, &VideoLoading::onBufferStart);
  listen(events::kOnBufferEnd, &VideoLoading::onBufferEnd);
  // Player initialisation counts as the end of buffering: it drops a pending show and hides the
  // ring.
  listen(events::kOnInit, &VideoLoading::onBufferEnd);
  // Registered apart from the others because its handler needs the event's argument, which
  // listen() drops.
  m_listeners.emplace_back(events::kOnError,
                           eventBus().on(events::kOnError, [self](const std::any& argument) {
                             if (self) self->onError(argument);
                           }));
}

// Its listeners go with it: the container makes a spinner per loading phase.
VideoLoading::~VideoLoading() {
  for (const auto& [name, id] : m_listeners) eventBus().remove(name, id);
}

void VideoLoading::setCaption(QString caption) {
  m_caption = std::move(caption);
  // Passing the current flag pushes the new caption to the ring without changing whether it shows.
  setSpinnerVisible(m_visible);
}

void VideoLoading::setSpinnerVisible(bool visible) {
  m_visible = visible;
  m_ring->setConfig(Loading::Config{.visible = m_visible, .text = m_caption});
}

void VideoLoading::onBufferStart() {
  // A repeated start does not restart the delay: starts at 0 ms and 600 ms still show the ring at
  // 1000 ms.
  if (m_visible || m_showTimer.isActive()) return;
  m_showTimer = tulo::Timer::singleShot(kShowDelay, [this] { setSpinnerVisible(true); });
}

void VideoLoading::onBufferEnd() {
  // Cancelled before hiding, or a short stall would show the ring after it had ended. With a start
  // at 0 ms and an end at 700 ms, the ring does not appear.
  m_showTimer.cancel();
  setSpinnerVisible(false);
}

void VideoLoading::onError(const std::any& argument) {
  // A failure before the first frame is told by the error overlay instead
  // (the player will not play); one after frames waits over the last one.
  if (playerReadings().hasFirstFrame()) setSpinnerVisible(true);
  // The report is made for each error, whether or not the ring is shown.
  const std::string described = describe(argument);
  Trelk::logError(keyText(video_overlay_keys::kPlayerErrorPrefix) + described, described,
                  keyText(video_overlay_keys::kPlayerErrorType));
}

void VideoLoading::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ring is in no layout, so it has to be resized by hand to fill the widget.
  m_ring->setGeometry(rect());
}

// --- VideoLoadingContainer ---

VideoLoadingStatus videoLoadingStatus(const VideoState& video) {
  // The order sets the priority: loading hides transcoding, and both hide an error. A video that
  // is loading again with an old error still set therefore shows the spinner, not the error.
  if (video.isLoading) return VideoLoadingStatus::loading;
  if (video.isTranscoding) return VideoLoadingStatus::transcoding;
  if (!video.error) return VideoLoadingStatus::success;
  return VideoLoadingStatus::fail;
}

VideoLoadingContainer::VideoLoadingContainer(QWidget* parent)
    : QWidget(parent), m_status(videoLoadingStatus(store().state().video)) {
  setObjectName("VideoLoadingContainer");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The first status is drawn here; the subscription below handles later changes.
  show(m_status);
  m_subscription = store().container().connect<VideoLoadingStatus>(
      [](const AppState& state) { return videoLoadingStatus(state.video); },
      [this](const VideoLoadingStatus& status) { show(status); });
}

VideoLoadingContainer::~VideoLoadingContainer() = default;

void VideoLoadingContainer::show(VideoLoadingStatus status) {
  m_status = status;
  const bool spinning =
      status == VideoLoadingStatus::loading || status == VideoLoadingStatus::transcoding;
  // Worked out for each status but used only while spinning, so the transcoding text picked for
  // success or fail is not shown.
  const QString caption =
      overlayText(status == VideoLoadingStatus::loading ? video_overlay_keys::kLoadingCaption
                                                        : video_overlay_keys::kTranscodingCaption);
  if (!spinning) {
    // m_spinner is a QPointer and turns null by itself after the delete; with no spinner the
    // delete does nothing. Its destructor takes its listeners off the bus.
    delete m_spinner;
  } else if (m_spinner) {
    // Going from loading to transcoding keeps the same spinner, and with it the visible flag and
    // any pending delay.
    m_spinner->setCaption(caption);
  } else {
    m_spinner = new VideoLoading(true, caption, this);
    // Qt leaves a child hidden if it is added to a parent already on screen, so it needs its own
    // show().
    m_spinner->show();
  }
  // Unlike the spinner, the error box is rebuilt on each call. It is a plain pointer, so it must
  // be nulled by hand before relayout() and errorText() test it.
  delete m_error;
  m_error = nullptr;
  const auto& error = store().state().video.error;
  if (status == VideoLoadingStatus::fail && error) {
    m_error = new QWidget(this);
    m_error->setObjectName("VideoLoadingError");
    auto* column = new QVBoxLayout(m_error);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* picture = new QLabel(m_error);
    picture->setFixedSize(kErrorPictureSize, kErrorPictureSize);
    picture->setPixmap(QPixmap(kErrorPicture)
                           .scaled(kErrorPictureSize, kErrorPictureSize,
                                   Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    auto* message = new QLabel(QString::fromStdString(error->showMsg()), m_error);
    message->setObjectName("VideoLoadingErrorText");
    message->setStyleSheet(look::textStyle(look::kText, 20));
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addWidget(message, 0, Qt::AlignHCenter);
    m_error->show();
  }
  relayout();
}

QString VideoLoadingContainer::errorText() const {
  if (!m_error) return {};
  // Looks the label up by the object name given in show(); the two names must stay the same.
  auto* message = m_error->findChild<QLabel*>("VideoLoadingErrorText");
  return message ? message->text() : QString();
}

void VideoLoadingContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void VideoLoadingContainer::relayout() {
  if (m_spinner) m_spinner->setGeometry(rect());
  if (m_error) {
    // The spinner covers the whole overlay, while the error box keeps the size its layout asks for
    // and is centred.
    QRect box(QPoint(), m_error->sizeHint());
    box.moveCenter(rect().center());
    m_error->setGeometry(box);
  }
}

}  // namespace vorna
