/*
 * Puts the title, the window buttons and the HDR badge over the video. State changes arrive
 * through two store subscriptions and a file-info observer: present applies the view, fading the
 * header, setting the title and rebuilding the button row when needed. The shaded band and badge
 * live in a separate backdrop, normally a sibling just below the header, so that the header can be
 * masked to its bar while the pointer passes through the rest. followParent keeps that sibling's
 * parent, geometry, visibility and stacking in step with the header.
 */
#include "vorna_video_paly/widgets/video_paly/video_header.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "vorna_video_paly/biz/series/series_text.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/overlay_host.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_service.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/video_paly/download_mask.h"

namespace vorna {
namespace {

// These strings are built at start-up in the order written, so the two folder prefixes must stay
// above the paths made from them.
const QString kPlayerAssets = ":/vorna_video_paly/assets/images/video_player/";
const QString kHeaderAssets = ":/vorna_video_paly/assets/images/";
const QString kDownloadIcon = kPlayerAssets + "toolbar_download.svg";
// The pin and unpin constants are named after the action a tap performs, so kPinIcon, the inactive
// picture, is shown while the window is not pinned.
const QString kPinIcon = kPlayerAssets + "header_pin_inactive.svg";
const QString kUnpinIcon = kPlayerAssets + "header_pin_active.svg";
const QString kMinimizeIcon = kHeaderAssets + "small.svg";
const QString kMaximizeIcon = kHeaderAssets + "big.svg";
const QString kRestoreIcon = kHeaderAssets + "restore.svg";
const QString kCloseIcon = kHeaderAssets + "close.svg";

const char* const kPausedPrefix = "暂停播放 -";
const char* const kDownloadTip = "下载";
const char* const kPinTip = "置顶";
const char* const kUnpinTip = "取消置顶";
const char* const kMinimizeTip = "最小化";
const char* const kMaximizeTip = "最大化";
const char* const kRestoreTip = "还原";
const char* const kCloseTip = "关闭";
const char* const kPinnedToast = "已置顶";
const char* const kUnpinnedToast = "已取消置顶";
constexpr char kTopStat[] = "top";
// The pin statistic's action words, as the statistics expect them.
constexpr char kActionPin[] = "confilm";
constexpr char kActionUnpin[] = "cancel";

constexpr int kTitleSize = 16;
constexpr int kTitlePadding = 20;
constexpr int kMacTitlePadding = 88;
constexpr int kMacTitleTop = 3;
constexpr int kTopMargin = 2;
constexpr int kDividerHeight = 20;
constexpr int kHdrRadius = 8;

// The pin button's tap: the statistic, the pin thunk and a toast.
void togglePin() {
  // The wanted state is worked out from the store at the moment of the tap, so the same function
  // serves both looks of the button.
  const bool pin = !store().state().window.isPinTop;
  bridge4uvo().click(
      kTopStat,
      JsonMap{{"c", "function"}, {"d", kTopStat}, {"action", pin ? kActionPin : kActionUnpin}});
  // The dispatch is not awaited; the toast names the state that was asked for.
  tulo::spawn(store().dispatch(pinTop(pin)));
  toastDetached(QString::fromUtf8(pin ? kPinnedToast : kUnpinnedToast));
}

// The callback given to the mask resumes playback and asks for window focus, the counterpart of
// the pause made in download. The context is a QPointer held by value because the coroutine can
// outlive the widget, in which case the pointer turns null.
QCoro::Task<> showMaskUntilClosed(QPointer<QWidget> context) {
  auto showing = showPlayerMask(context, [] {
    videoCommands().play();
    tulo::spawn(windowService().onWindowFocus());
  });
  co_await std::move(showing);
}

// The download button's flow: unpin while the main window asks where to
// save, pause, the statistics, the mask, then the request itself.
QCoro::Task<> download(QPointer<QWidget> context) {
  if (!videoQueries().fileInfo()) co_return;
  // Copied before the first suspension, so the statistics and the request describe the file that
  // was tapped even if the manager moves to another one meanwhile.
  const FileInfo file = *videoQueries().fileInfo();
  auto unpinning = bridge4uvo()._cancelPin();
  co_await std::move(unpinning);
  videoCommands().pause();
  JsonMap bizArgs;
  // Both keys are set even when the file has no value for them. The start and finish reports share
  // these arguments and so carry equal values.
  bizArgs["source"] = file.fileSource ? Json(*file.fileSource) : Json();
  bizArgs["file_type"] = file.fileType ? Json(*file.fileType) : Json();
  videoStat().report(PlayerStat::clickDown);
  videoStat().report(PlayerStat::startDown, bizArgs);
  // Spawned rather than awaited: the mask has to be up while the request below is running.
  tulo::spawn(showMaskUntilClosed(context));
  // Fields the file lacks go out as empty text, and a missing size as 0.
  auto asking = bridge4uvo().downloadVideo(file.fid.value_or(""), file.fileName.value_or(""),
                                           file.pdirFid.value_or(""), file.size.value_or(0),
                                           file.thumbnail.value_or(""));
  co_await std::move(asking);
  videoStat().report(PlayerStat::finishDown, bizArgs);
}

// The HDR badge's face: translucent black with "HDR" in white.
class HdrFace : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kShadeTooltip);
    painter.drawRoundedRect(QRectF(rect()), kHdrRadius, kHdrRadius);
    painter.setFont(look::font(kTitleSize));
    painter.setPen(look::kText);
    painter.drawText(rect(), Qt::AlignCenter, "HDR");
  }
};

// What the header draws where it ignores the pointer: the shaded band and
// the HDR badge. It lies just below the header in the header's parent, so
// the pointer reaches the video through it.
class HeaderBackdrop : public QWidget {
 public:
  // Made without a parent; Header::followParent gives it one. It needs an opacity effect of its
  // own, since the header's effect does not reach a sibling.
  explicit HeaderBackdrop(bool blur) {
    setObjectName("HeaderBackdrop");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hdr = new FrostedGlass(new HdrFace, kHdrRadius, /*border=*/false, blur, std::nullopt, this);
    hdr->setObjectName("HeaderHdr");
    hdr->setGeometry(Header::kHdrBadge);
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
  }

  QWidget* hdr;
  QGraphicsOpacityEffect* effect;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, Header::kBandHeight);
    shade.setColorAt(0, look::kShadeHalf);
    shade.setColorAt(1, look::kShadeClear);
    painter.fillRect(QRect(0, 0, width(), Header::kBandHeight), shade);
  }
};

// The button has no parent until it is added to a layout. The object name matters, as
// Header::button finds buttons by it.
IconButton* headerButton(const char* name, const QString& icon, const char* tip,
                         std::function<void()> onTap) {
  auto* button =
      new IconButton(Header::kButtonSize, Header::kButtonSize, icon, look::kText, std::move(onTap));
  button->setObjectName(name);
  button->setTip(QString::fromUtf8(tip));
  return button;
}

}  // namespace

// The bar: a drag that starts on it moves the window.
class Header::Bar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;
    m_pressAt = event->position().toPoint();
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!m_pressed) return;
    if ((event->position().toPoint() - m_pressAt).manhattanLength() <
        QApplication::startDragDistance())
      return;
    // Clearing the flag here makes one press start at most one drag; further moves are ignored
    // until the next press.
    m_pressed = false;
    tulo::spawn(windowService().startDragging());
  }
  void mouseReleaseEvent(QMouseEvent*) override { m_pressed = false; }

 private:
  bool m_pressed = false;
  QPoint m_pressAt;
};

// The title: white, one line, cut with an ellipsis; it ignores the pointer.
class Header::Title : public QWidget {
 public:
  explicit Title(QWidget* parent) : QWidget(parent) {
    // Presses on the title fall through to the bar, so the window can be dragged by its title too.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(look::font(kTitleSize));
  }
  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // Painted, so the text is given to assistive tools by name.
    setAccessibleName(text.trimmed());
    update();
  }
  const QString& text() const { return m_text; }
  void setPadding(QMargins padding) {
    m_padding = padding;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(look::kText);
    const QRect box = rect().marginsRemoved(m_padding);
    // Cut to the padded width, so a change of padding can change where the ellipsis falls.
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }

 private:
  QString m_text;
  QMargins m_padding;
};

// Panel style keeps the header visible even with hover-off. The playing state is left out on
// purpose of the view's comparison: it affects the title alone and has its own subscription.
HeaderView HeaderView::of(const AppState& state) {
  return HeaderView{
      .hidden = state.video.hoverOff && state.window.windowStyle != WindowStyle::panel,
      .fileName = state.video.fileName,
      .isFullScreen = state.video.isFullScreen,
      .isMaximize = state.window.isMaximize,
      .isPinTop = state.window.isPinTop,
      .hdrMode = state.video.hdrMode,
      .windowStyle = state.window.windowStyle,
  };
}

Header::Header(QWidget* parent)
    : QWidget(parent), m_macOS(tulo::currentPlatform() == tulo::Platform::MacOS) {
  setObjectName("Header");
  setAttribute(Qt::WA_NoSystemBackground);
  m_bar = new Bar(this);
  m_bar->setObjectName("HeaderBar");
  auto* row = new QHBoxLayout(m_bar);
  row->setContentsMargins(0, 0, kRightMargin, 0);
  row->setSpacing(0);
  m_title = new Title(m_bar);
  m_title->setObjectName("HeaderTitle");
  row->addWidget(m_title, 1);

  auto* backdrop = new HeaderBackdrop(/*blur=*/!m_macOS);
  m_backdrop = backdrop;
  m_hdr = backdrop->hdr;
  m_backdropEffect = backdrop->effect;
  // Run once here because a header built without a parent must hold the backdrop itself until it
  // gets one.
  followParent();

  m_effect = new QGraphicsOpacityEffect(this);
  m_effect->setOpacity(1.0);
  setGraphicsEffect(m_effect);
  // The backdrop, both effects and this animation must exist before the first present, which uses
  // them all through applyOpacity and the badge.
  m_fade = std::make_unique<EngineAnimation>(
      kFade, [this] { applyOpacity(); }, [this](EngineAnimation::Status) { applyOpacity(); });

  videoObservers().addObserver(this);
  // Since m_view already equals the view passed to present, the first button row is built because
  // m_buttons is still null, not because of a difference.
  m_view = HeaderView::of(store().state());
  present(m_view);
  m_viewSubscription = store().container().connect<HeaderView>(
      [](const AppState& state) { return HeaderView::of(state); },
      [this](const HeaderView& view) { present(view); });
  // Play and pause rewrite only the title, whose prefix depends on them, and leave the buttons and
  // the fade alone.
  m_playingSubscription =
      store().container().connect<bool>([](const AppState& state) { return state.video.isPlaying; },
                                        [this](const bool&) { m_title->setText(title()); });
}

Header::~Header() {
  videoObservers().removeObserver(this);
  // The backdrop usually belongs to the header's parent and would otherwise stay behind. If that
  // parent has already deleted it, the QPointer is null and the delete does nothing.
  delete m_backdrop.data();
}

void Header::applyOpacity() {
  m_effect->setOpacity(opacity());
  // The effect belongs to the backdrop, so the backdrop's guarded pointer must be checked before
  // the raw effect pointer is used.
  if (m_backdrop) m_backdropEffect->setOpacity(opacity());
}

void Header::followParent() {
  if (!m_backdrop) return;
  if (QWidget* parent = parentWidget()) {
    // Reparented only on a real change, because setParent hides the widget each time.
    if (m_backdrop->parentWidget() != parent) m_backdrop->setParent(parent);
    m_backdrop->setGeometry(geometry());
    // An ancestor that is hidden makes isVisible false without setting the header's own hidden
    // flag. Testing the flag as well keeps the backdrop from being hidden explicitly in that case,
    // so it comes back together with the header.
    m_backdrop->setVisible(isVisible() || !testAttribute(Qt::WA_WState_Hidden));
    // stackUnder works only between siblings, so the parent must have been set first.
    m_backdrop->stackUnder(this);
    // The mask cuts both drawing and pointer input to the bar, although the header's geometry may
    // span the whole frame. This is why the band and the badge cannot be painted by the header
    // itself.
    setMask(QRegion(barRect()));
  } else {
    // Alone, the header holds its backdrop and takes the pointer everywhere.
    if (m_backdrop->parentWidget() != this) m_backdrop->setParent(this);
    m_backdrop->setGeometry(rect());
    m_backdrop->show();
    m_backdrop->lower();
    clearMask();
  }
}

bool Header::event(QEvent* event) {
  // The base class handles the event first, so followParent sees the finished state. Qt does not
  // carry a sibling along with moves, restacking or hiding, hence the list below; size changes
  // come through resizeEvent.
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      followParent();
      break;
    default:
      break;
  }
  return handled;
}

// The download button depends on the file info, which is not part of HeaderView, so present would
// not notice this change.
void Header::onDidUpdateFileInfo(VideoManager&) {
  buildButtons();
}

// The space is added in both states: while playing, a name shown as a.mp4 becomes " a.mp4", and
// Title trims it for the accessible name. The file name comes from m_view, so that must be updated
// before this is called.
QString Header::title() const {
  const QString prefix =
      store().state().video.isPlaying ? QString() : QString::fromUtf8(kPausedPrefix);
  return prefix + " " + QString::fromStdString(toWrapLineString(m_view.fileName));
}

QRect Header::barRect() const {
  return {0, m_macOS ? 0 : kTopMargin, width(), kBarHeight};
}

QMargins Header::titlePadding() const {
  // On macOS the left padding is 88, dropping to 20 in full screen, and this header makes no
  // minimize, maximize or close button there.
  if (!m_macOS) return {kTitlePadding, 0, 0, 0};
  return {m_view.isFullScreen ? kTitlePadding : kMacTitlePadding, kMacTitleTop, 0, 0};
}

double Header::opacity() const {
  return 1.0 - m_fade->value();
}

QWidget* Header::button(const char* name) const {
  // Looks only in the current row. A pointer from here must not be kept, since the next rebuild
  // deletes that row.
  return m_buttons ? m_buttons->findChild<QWidget*>(name) : nullptr;
}

void Header::present(const HeaderView& view) {
  // Compared before m_view is overwritten below. Only these three fields change the row, so a new
  // title, badge or hidden state keeps the existing buttons.
  const bool buttonsChange = !m_buttons || view.isPinTop != m_view.isPinTop ||
                             view.isFullScreen != m_view.isFullScreen ||
                             view.isMaximize != m_view.isMaximize;
  m_view = view;
  // Hidden only fades: the bar keeps taking clicks.
  if (view.hidden) {
    m_fade->forward();
  } else {
    m_fade->reverse();
  }
  applyOpacity();
  m_title->setText(title());
  m_title->setPadding(titlePadding());
  m_hdr->setVisible(view.hdrMode);
  if (buttonsChange) buildButtons();
}

void Header::buildButtons() {
  if (m_buttons) {
    // A button of the old row may still be handling its tap.
    m_buttons->hide();
    // Until the event loop deletes it, the old row is still in the bar's layout; being hidden, it
    // takes no room beside the new one.
    m_buttons->deleteLater();
  }
  m_buttons = new QWidget(m_bar);
  m_buttons->setObjectName("HeaderButtons");
  auto* row = new QHBoxLayout(m_buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Each button brings a margin on both sides, so two neighbours stand two margins apart.
  const auto add = [row](IconButton* button) {
    row->addSpacing(kButtonMargin);
    row->addWidget(button);
    row->addSpacing(kButtonMargin);
  };
  const VideoManagerQueries& manager = videoQueries();
  // Without file info, or in a share preview, both the download button and its divider are left
  // out.
  if (manager.fileInfo() && !manager.mediaSource().isSharePreview) {
    const QPointer<QWidget> self(this);
    add(headerButton("HeaderDownload", kDownloadIcon, kDownloadTip, [self] {
      // The mask goes into the root view, which outlives this header.
      QPointer<QWidget> root = overlayHostOf(self);
      tulo::spawn(download(root));
    }));
    auto* divider = new QWidget;
    divider->setFixedSize(1, kDividerHeight);
    divider->setStyleSheet(QStringLiteral("background-color: %1;").arg(look::css(look::kDivider)));
    row->addSpacing(kButtonMargin);
    row->addWidget(divider);
    row->addSpacing(kButtonMargin);
  }
  add(m_view.isPinTop ? headerButton("HeaderPin", kUnpinIcon, kUnpinTip, &togglePin)
                      : headerButton("HeaderPin", kPinIcon, kPinTip, &togglePin));
  if (!m_macOS) {
    add(headerButton("HeaderMinimize", kMinimizeIcon, kMinimizeTip,
                     [] { tulo::spawn(windowService().minimize()); }));
    if (!m_view.isFullScreen) {
      // The tap asks for the opposite of what the row shows. The captured value stays current
      // because present rebuilds the row when isMaximize changes.
      const bool maximized = m_view.isMaximize;
      add(headerButton("HeaderMaximize", maximized ? kRestoreIcon : kMaximizeIcon,
                       maximized ? kRestoreTip : kMaximizeTip,
                       [maximized] { tulo::spawn(store().dispatch(maximize(!maximized))); }));
    }
    add(headerButton("HeaderClose", kCloseIcon, kCloseTip,
                     [] { tulo::spawn(app().closeVideo()); }));
  }
  row->addSpacing(kButtonMargin);
  // The row has stretch 0 and the title 1, so the buttons keep their own width and the title takes
  // what is left.
  static_cast<QHBoxLayout*>(m_bar->layout())->addWidget(m_buttons, 0, Qt::AlignVCenter);
  // A child added to a bar already on screen stays hidden until it is shown explicitly.
  m_buttons->show();
}

void Header::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void Header::layoutParts() {
  // The bar's rectangle depends on the width, so each resize must renew both its geometry and the
  // mask that followParent derives from it.
  m_bar->setGeometry(barRect());
  // Only the bar takes the pointer; the band and the badge let it through.
  followParent();
}

// The header starts without a parent and holds its own backdrop; when it is adopted, the
// ParentChange event moves the backdrop out beside it.
std::unique_ptr<QWidget> makeHeader() {
  return std::make_unique<Header>();
}

}  // namespace vorna
