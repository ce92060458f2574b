/*
 * Builds the lower row of the player's toolbar and the buttons and time readout that belong to it.
 * ControlBar lays the row out once, taking the replaceable parts from a shared slot table and
 * creating the others itself. Taps go out as video commands or store actions, while the look of
 * the play, picture-in-picture and full-screen buttons comes back from AppState through
 * subscriptions, so a tap does not switch an icon by itself. PlayTime works apart from the store:
 * it observes the video manager and rereads its times at each notification it handles. The
 * constructors use the store and the manager's observers at once, so both must be usable before a
 * bar is built.
 */
#include "vorna_video_paly/widgets/video_paly/control_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <array>
#include <chrono>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/episode/play_next_icon.h"
#include "vorna_video_paly/biz/series/series_entry.h"
#include "vorna_video_paly/biz/setting/setting_entry.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/stat/player_stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/widgets/video_paly/resolution_entry.h"
#include "vorna_video_paly/widgets/video_paly/speed.h"
#include "vorna_video_paly/widgets/video_paly/toolbar_style.h"
#include "vorna_video_paly/widgets/video_paly/video_download_speed.h"
#include "vorna_video_paly/widgets/video_paly/volume.h"

namespace vorna {
namespace {

constexpr int kBarIconSize = 32;
constexpr int kPipRightMargin = 10;
constexpr double kWideAbove = 564.0;
// Constants of one source file are initialised in the order they are written, so this prefix must
// stay above the paths joined from it.
const QString kAssets = ":/vorna_video_paly/assets/images/video_player/";
const QString kBarPauseIcon = kAssets + "video_paly_pause.svg";
const QString kBarPlayIcon = kAssets + "video_paly.svg";
const QString kFullScreenIcon = kAssets + "video_paly_full_screen.svg";
const QString kCloseScreenIcon = kAssets + "video_paly_close_screen.svg";
const QString kPipIcon = kAssets + "toolbar_entry_pip.svg";
const QString kPipTip = QString::fromUtf8("小窗");
const QString kFullScreenTip = QString::fromUtf8("全屏");
const QString kLeaveFullScreenTip = QString::fromUtf8("退出全屏");
constexpr char kPictureShow[] = "picture_show";

// Drops the fraction instead of rounding: 61,900,000 µs gives 61, so a second is shown only once
// it has fully passed.
std::int64_t wholeSeconds(std::chrono::microseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The tap of the picture-in-picture button: the statistic, the toolbar
// hidden, a short wait for it, the switch, then the exposure.
QCoro::Task<> enterPictureInPicture() {
  // The coroutine touches no widget, so it can run to its end even if the button that started it
  // is gone by then. The exposure comes last and is reported only once the awaited switch has
  // finished.
  videoStat().report(PlayerStat::playerPip);
  useIdle().setHoverOff(true);
  co_await tulo::delay(VideoPip::kHideWait);
  auto enter = store().dispatch(enterPip());
  co_await std::move(enter);
  bridge4uvo().exposure(kPictureShow, JsonMap{{"c", "function"}, {"d", "show"}});
}

// The built-in part of every slot.
constexpr std::array<PartEntry<ControlBarSlot>, 6> kControlBarParts{{
    {ControlBarSlot::playNextIcon, "PlayNextIcon", &makePart<PlayNextIcon>},
    {ControlBarSlot::seriesEntry, "SeriesEntry", &makePart<SeriesEntry>},
    {ControlBarSlot::speed, "Speed", &makePart<Speed>},
    {ControlBarSlot::resolutionEntry, "ResolutionEntry", &makePart<ResolutionEntry>},
    {ControlBarSlot::settingEntry, "SettingEntry", &makePart<SettingEntry>},
    {ControlBarSlot::volume, "Volume", &makePart<Volume>},
}};

// One table for the whole process, made at first use. A builder replaced here affects parts built
// afterwards; bars that already exist keep the widgets they have.
PartTable<ControlBarSlot>& controlBarParts() {
  static PartTable<ControlBarSlot> table(kControlBarParts);
  return table;
}

}  // namespace

// The comparison is strict: 564 is still narrow, 564.5 is wide.
bool isWideControlBar(double width) {
  return width > kWideAbove;
}

std::unique_ptr<QWidget> ControlBarParts::build(ControlBarSlot slot) {
  return controlBarParts().build(slot);
}

void ControlBarParts::setBuilder(ControlBarSlot slot, Builder builder) {
  controlBarParts().setBuilder(slot, std::move(builder));
}

std::string_view ControlBarParts::name(ControlBarSlot slot) {
  return controlBarParts().name(slot);
}

// The lambda runs at a tap, long after construction, so the virtual call reaches the derived
// button's onTap().
ToolbarIconButton::ToolbarIconButton(QWidget* parent) : TapButton([this] { onTap(); }, parent) {
  setFixedSize(kBarIconSize, kBarIconSize);
  setStyleSheet(look::tooltipStyle());
}

// Swaps the picture by deleting the old ImageWidget and making a new one. Asking for the asset
// already shown returns early, so repeated state reports cost nothing.
void ToolbarIconButton::setIcon(const QString& asset) {
  if (asset == m_asset) return;
  m_asset = asset;
  delete m_image;
  m_image = new ImageWidget(kBarIconSize, kBarIconSize, asset, look::kText, this);
  // The image covers the button's icon area; without this it would receive the presses meant for
  // the button.
  m_image->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_image->setGeometry(0, 0, kBarIconSize, kBarIconSize);
  // Qt does not show a child added to a parent that is already visible, so an icon changed later
  // would stay hidden without this call.
  m_image->show();
}

PlayIcon::PlayIcon(QWidget* parent) : ToolbarIconButton(parent) {
  setObjectName("PlayIcon");
  // Takes the present state first, so the button has an icon before the subscription reports a
  // change.
  present(store().state().video.isPlaying);
  m_subscription =
      store().container().connect<bool>([](const AppState& state) { return state.video.isPlaying; },
                                        [this](const bool& playing) { present(playing); });
}

void PlayIcon::present(bool playing) {
  setIcon(playing ? kBarPauseIcon : kBarPlayIcon);
}

void PlayIcon::onTap() {
  videoCommands().smartPlay();
}

PlayTime::PlayTime(QWidget* parent) : QWidget(parent) {
  setObjectName("PlayTime");
  toolbar_style::setReadout(*this);
  videoObservers().addObserver(this);
  refresh();
}

// The manager's observer list refers to this object by pointer, so it must be taken off before the
// object goes.
PlayTime::~PlayTime() {
  videoObservers().removeObserver(this);
}

// The single place where both texts are set. The notifications' own arguments are ignored;
// position and duration are read together from the manager, so the two ends come from the same
// moment.
void PlayTime::refresh() {
  const VideoManagerQueries& manager = videoQueries();
  current = CommonUtil::formatDuration(wholeSeconds(manager.playPos()), true);
  total = CommonUtil::formatDuration(wholeSeconds(manager.duration()), true);
  // Painted, so the times are given to assistive tools by name.
  setAccessibleName(QString::fromStdString(current + " / " + total));
  update();
}

void PlayTime::onWillSeekPos(int, std::optional<SeekFrom>) {
  refresh();
}
void PlayTime::onDidUpdateProgress(std::chrono::milliseconds, std::chrono::milliseconds) {
  refresh();
}
void PlayTime::onWillPlayVideo(const MediaSource&, VideoFromType) {
  refresh();
}

void PlayTime::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(look::kText);
  // Long times may run a little into the bar's inset rather than be cut.
  painter.drawText(QRect(0, 0, kTimeWidth, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   QString::fromStdString(current));
  // The right-hand box starts 50 px before the right edge: in a widget 600 wide it spans 550 to
  // 600.
  painter.drawText(QRect(width() - kTimeWidth, 0, kTimeWidth, height()),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip,
                   QString::fromStdString(total));
}

VideoPip::VideoPip(QWidget* parent) : ToolbarIconButton(parent) {
  setObjectName("VideoPip");
  // Replaces the square size set by the base class. The icon keeps to the left 32 px of the 42,
  // which leaves the 10 px margin inside the button itself.
  setFixedSize(kBarIconSize + kPipRightMargin, kBarIconSize);
  setIcon(kPipIcon);
  setTip(kPipTip);
  // Anything other than an explicit false counts as the start phase, so the button appears only
  // once loading is known to be over.
  const auto startPhase = [](const AppState& state) { return state.video.isStartLoading != false; };
  setVisible(!startPhase(store().state()));
  m_subscription = store().container().connect<bool>(
      startPhase, [this](const bool& starting) { setVisible(!starting); });
}

void VideoPip::onTap() {
  tulo::spawn(enterPictureInPicture());
}

FullScreen::FullScreen(QWidget* parent) : ToolbarIconButton(parent) {
  setObjectName("FullScreen");
  present(store().state().video.isFullScreen);
  m_subscription = store().container().connect<bool>(
      [](const AppState& state) { return state.video.isFullScreen; },
      [this](const bool& fullScreen) { present(fullScreen); });
}

void FullScreen::present(bool fullScreen) {
  setIcon(fullScreen ? kCloseScreenIcon : kFullScreenIcon);
  setTip(fullScreen ? kLeaveFullScreenTip : kFullScreenTip);
}

void FullScreen::onTap() {
  videoStat().report(PlayerStat::playerFullScreen);
  videoCommands().handleFullScreen();
}

ControlBar::ControlBar(QWidget* parent) : QWidget(parent) {
  setObjectName("ControlBar");
  // One row, as high as its tallest part (the right-hand group), 4 px in
  // from the left and 3 px down; every part stands in its middle, so the
  // icons of both ends share one line.
  auto* bar = new QVBoxLayout(this);
  // The stretch below the row takes any spare height, which keeps the row at the top of the bar.
  bar->setContentsMargins(4, 3, 0, 0);
  bar->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  bar->addLayout(row);
  bar->addStretch(1);
  m_playIcon = new PlayIcon;
  row->addWidget(m_playIcon, 0, Qt::AlignVCenter);
  // release() gives up ownership here because adding a widget to an installed layout makes it a
  // child of the layout's widget, and Qt deletes it with that parent.
  row->addWidget(ControlBarParts::build(ControlBarSlot::playNextIcon).release(), 0,
                 Qt::AlignVCenter);
  row->addWidget(new VideoDownloadSpeed, 0, Qt::AlignVCenter);
  // Takes the spare width, pushing the group to the right edge.
  row->addStretch(1);

  auto* group = new QWidget;
  group->setObjectName("ControlBarRight");
  group->setFixedHeight(kGroupHeight);
  auto* right = new QHBoxLayout(group);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  m_seriesEntry = ControlBarParts::build(ControlBarSlot::seriesEntry).release();
  // Must agree with m_wide, which starts false: resizeEvent() acts only when the answer changes,
  // so a bar that begins narrow would never hide the entry itself.
  m_seriesEntry->setVisible(false);
  right->addWidget(m_seriesEntry);
  right->addWidget(ControlBarParts::build(ControlBarSlot::speed).release());
  right->addWidget(ControlBarParts::build(ControlBarSlot::resolutionEntry).release());
  right->addWidget(ControlBarParts::build(ControlBarSlot::settingEntry).release());
  right->addWidget(ControlBarParts::build(ControlBarSlot::volume).release());
  m_pip = new VideoPip;
  right->addWidget(m_pip);
  m_fullScreen = new FullScreen;
  right->addWidget(m_fullScreen);
  row->addWidget(group, 0, Qt::AlignVCenter);
}

void ControlBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool wide = isWideControlBar(width());
  // Visibility is touched only when the limit is crossed: going from 564 to 565 shows the entry,
  // going on to 900 returns here.
  if (wide == m_wide) return;
  m_wide = wide;
  m_seriesEntry->setVisible(wide);
}

}  // namespace vorna
