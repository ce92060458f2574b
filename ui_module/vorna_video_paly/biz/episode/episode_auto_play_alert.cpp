/*
 * Drives and draws the card that counts down to the next episode. Progress and seek events start
 * coroutines that read the user setting first and then decide whether the card shows, while a
 * change of the next video is only stored for a later rebuild. showAlert and setCardVisible update
 * the shared visibility flag, showAlert also the view model, and both call rebuild, which discards
 * the old card, creates a new one if needed and has place position it. The cancelled and exposed
 * flags last for one video and are cleared when another is about to play.
 */
#include "vorna_video_paly/biz/episode/episode_auto_play_alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/episode/episode_stat.h"
#include "vorna_video_paly/biz/episode/episode_views.h"
#include "vorna_video_paly/component/frosted_glass.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_commands.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/effects/manager/video_user_setting_manager.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

constexpr int kPadding = 16;
constexpr int kButtonWidth = 68;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 16;
constexpr double kSidePanel = 354;
constexpr double kSidePanelWithSub = 709;
constexpr double kVideoMinimum = 846;
constexpr double kLeftMinimum = 20;

QPushButton* alertButton(const QString& text, const QColor& background, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(kButtonWidth, kButtonHeight);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 13px; border: none; "
                                       "border-radius: 6px; background: %2; }")
                            .arg(look::css(look::kText), look::css(background)));
  return button;
}

// The user setting, or none while the manager has no settings.
QCoro::Task<bool> autoPlayNextSeries() {
  auto manager = videoQueries().settingManager();
  if (!manager) co_return false;
  auto reading = manager->setting();
  std::shared_ptr<VideoUserSetting> setting = co_await std::move(reading);
  co_return setting && setting->autoPlayNextSeries;
}

}  // namespace

std::string EpisodeAlertViewModel::toString() const {
  return "sec:" + std::to_string(countdown) + " fid:" + nextFid();
}

bool EpisodeAlertViewModel::operator==(const EpisodeAlertViewModel& other) const {
  return countdown == other.countdown && left == other.left && nextFid() == other.nextFid();
}

// In the panel style without the sub-panel, a 1400 px window gives (1400 − 354 − 846) / 2 = 100.
// At 1200 px the formula gives 0, so the minimum of 20 applies.
double episodeAlertLeft(double windowWidth, WindowStyle style, SubPanelState subPanel) {
  double side = 0;
  if (style == WindowStyle::panel) {
    side = subPanel == SubPanelState::none ? kSidePanel : kSidePanelWithSub;
  }
  return std::max(kLeftMinimum, (windowWidth - side - kVideoMinimum) / 2);
}

EpisodeAutoPlayAlert::EpisodeAutoPlayAlert(QWidget* parent) : QWidget(parent) {
  setObjectName("EpisodeAutoPlayAlert");
  setAttribute(Qt::WA_NoSystemBackground);
  // There is no card yet, so the pointer passes through; rebuild turns this off and on with the
  // card.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  videoObservers().addObserver(this);
  windowService().addObserver(this);
}

EpisodeAutoPlayAlert::~EpisodeAutoPlayAlert() {
  // The lists hold plain pointers: leave them with the view.
  videoObservers().removeObserver(this);
  windowService().removeObserver(this);
}

void EpisodeAutoPlayAlert::onDidUpdateProgress(std::chrono::milliseconds position,
                                               std::chrono::milliseconds duration) {
  tulo::spawn(countdown(position, duration));
}

QCoro::Task<> EpisodeAutoPlayAlert::countdown(std::chrono::milliseconds position,
                                              std::chrono::milliseconds duration) {
  // The view can be destroyed while the setting is being read, so members may be touched after the
  // wait only once this pointer has been checked.
  const QPointer<EpisodeAutoPlayAlert> alive(this);
  auto reading = autoPlayNextSeries();
  const bool on = co_await std::move(reading);
  if (!alive || !on) co_return;
  if (!m_viewModel.next || cancelled) co_return;
  // Each time is cut to whole seconds before subtracting: 60.9 s and 55.2 s give 60 − 55 = 5, not
  // 5.7.
  const auto r = std::chrono::duration_cast<std::chrono::seconds>(duration).count() -
                 std::chrono::duration_cast<std::chrono::seconds>(position).count();
  // Outside 0 to 5 the card is hidden and the count returns to 5, so seeking back out of the last
  // seconds also removes it.
  if (r < 0 || r > kCountdownFrom) {
    showAlert(false, kCountdownFrom);
    co_return;
  }
  // Reported once per video: later ticks find the flag set until onWillPlayVideo clears it.
  if (!exposed) {
    exposed = true;
    videoStat().report(EpisodeStat::exposureAutoPlayAlert);
  }
  // At 0 the card is left as it is, so the last count stays up until another event, such as
  // onComplete, hides it.
  if (r > 0) showAlert(true, static_cast<int>(r));
}

void EpisodeAutoPlayAlert::onWillSeekPos(int position, std::optional<SeekFrom>) {
  tulo::spawn(seek(position));
}

QCoro::Task<> EpisodeAutoPlayAlert::seek(int position) {
  const QPointer<EpisodeAutoPlayAlert> alive(this);
  auto reading = autoPlayNextSeries();
  const bool on = co_await std::move(reading);
  if (!alive || !on) co_return;
  // In a 100 s video, a seek to 95 leaves 5 and hides the card, while a seek to 96 leaves 4 and
  // may show it. The count itself is updated by the next progress event.
  if (videoQueries().durationInSeconds() - position >= kCountdownFrom) {
    setCardVisible(false);
  } else {
    // A cancelled alert stays hidden for the rest of its video.
    setCardVisible(m_viewModel.next.has_value() && !cancelled);
  }
}

void EpisodeAutoPlayAlert::onWillPlayVideo(const MediaSource&, VideoFromType) {
  cancelled = false;
  exposed = false;
  showAlert(false, kCountdownFrom);
}

void EpisodeAutoPlayAlert::onComplete() {
  setCardVisible(false);
}

void EpisodeAutoPlayAlert::onNextPlayVideoChange(
    const std::shared_ptr<CloudVideoTabSeriesVideo>& next) {
  m_viewModel.next = episodeOf(next);
}

void EpisodeAutoPlayAlert::onWindowResized(bool isPip, Size) {
  if (!isPip) rebuild();
}

void EpisodeAutoPlayAlert::showAlert(bool show, int countdown) {
  EpisodeAlertViewModel next = m_viewModel;
  next.countdown = countdown;
  const WindowState& window = store().state().window;
  // Worked out on each call, so a changed window width or side panel moves the card even when the
  // count is the same.
  next.left = episodeAlertLeft(windowService().width(), window.windowStyle, window.subPanelState);
  // Only a change of what the card shows builds it again.
  if (show == m_visible && next == m_viewModel) return;
  m_visible = show;
  m_viewModel = std::move(next);
  rebuild();
}

void EpisodeAutoPlayAlert::setCardVisible(bool visible) {
  if (visible == m_visible) return;
  m_visible = visible;
  rebuild();
}

void EpisodeAutoPlayAlert::onCancel() {
  // The flag keeps later progress and seek events from bringing the card back during this video;
  // hiding alone would last only until the next tick.
  cancelled = true;
  videoCommands().skipNextAutoPlay();
  setCardVisible(false);
}

void EpisodeAutoPlayAlert::onPlayNow() {
  videoStat().report(EpisodeStat::clickQuickSwitch);
  if (!m_viewModel.next) return;
  // Started in the click's error zone, so that a failure is reported.
  tulo::spawn(store().dispatch(selectEpisode(*m_viewModel.next)));
}

void EpisodeAutoPlayAlert::rebuild() {
  // The card may be the sender of the click that got here.
  if (m_card) m_card->deleteLater();
  // Cleared at once, because the deletion happens later in the event loop and the accessors must
  // not hand out widgets that are about to go.
  m_card = nullptr;
  m_countdown = nullptr;
  m_cancel = nullptr;
  m_play = nullptr;
  if (!m_visible) {
    // The mask still has the old card's shape, so it is dropped with the card.
    clearMask();
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return;
  }
  auto* content = new QWidget();
  content->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(0);
  // The layout gives the view to `content` as its parent, which then owns it; hence the release.
  if (m_viewModel.next) column->addWidget(makeEpisodeInfoView(*m_viewModel.next).release());
  column->addStretch(1);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_countdown = new QLabel(
      QString::fromStdString("视频将在 " + std::to_string(m_viewModel.countdown) + " 秒后播放"),
      content);
  m_countdown->setObjectName("EpisodeCountdown");
  m_countdown->setWordWrap(true);
  m_countdown->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_countdown->setFont(look::font(13));
  m_countdown->setMaximumHeight(linesHeight(m_countdown->font(), 2));
  m_countdown->setStyleSheet(look::textStyle(look::kTextLead));
  row->addWidget(m_countdown, 1);
  m_cancel = alertButton("取消", look::kVeilPressed, content);
  m_play = alertButton("立即播放", look::kVeilStrong, content);
  row->addWidget(m_cancel);
  row->addSpacing(kButtonGap);
  row->addWidget(m_play);
  column->addLayout(row);
  // With `this` as the context object, the connection ends when the alert is destroyed.
  QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { onCancel(); });
  QObject::connect(m_play, &QPushButton::clicked, this, [this] { onPlayNow(); });

  m_card = new FrostedGlass(content, 12, true, true, std::nullopt, this);
  m_card->setObjectName("EpisodeAlertCard");
  m_card->setFixedSize(kCardWidth, kCardHeight);
  content->setFixedSize(kCardWidth, kCardHeight);
  // Lets the buttons receive clicks; place then limits the pointer area to the card through the
  // mask.
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  place();
  m_card->show();
}

void EpisodeAutoPlayAlert::place() {
  if (!m_card) return;
  // Measured from the bottom edge: in a 600 px high area the card's top is at 600 − 92 − 137 =
  // 371.
  m_card->move(static_cast<int>(m_viewModel.left), height() - kBottom - kCardHeight);
  // Without the mask, this widget would take clicks over the whole video area while the card is
  // up.
  setMask(m_card->geometry());
}

void EpisodeAutoPlayAlert::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The card hangs from the bottom edge, so a new height moves it and its mask.
  place();
}

std::unique_ptr<QWidget> makeEpisodeAutoPlayAlert() {
  return std::make_unique<EpisodeAutoPlayAlert>();
}

}  // namespace vorna

// Mixes the same three fields that operator== compares, so equal models hash alike. A field added
// to one must be considered for the other.
std::size_t std::hash<vorna::EpisodeAlertViewModel>::operator()(
    const vorna::EpisodeAlertViewModel& model) const {
  std::size_t seed = std::hash<int>()(model.countdown);
  seed ^= std::hash<double>()(model.left) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  seed ^= std::hash<std::string>()(model.nextFid()) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  return seed;
}
