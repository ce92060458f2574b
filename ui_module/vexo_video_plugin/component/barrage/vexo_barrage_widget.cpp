/*
 * Connects the player's events to the danmaku controller and the controller's events to what the
 * view shows. Player events enter through videoEventListener and become calls such as pause, play,
 * seek or speed changes; controller events enter through onBarrageEvent, which updates the look
 * inside setState or feeds the wall. Both depend on the controller bound in didChangeDependencies.
 * Several views can attach to one controller, and m_active decides which of them passes arriving
 * items to the wall.
 */
#include "vexo_video_plugin/component/barrage/vexo_barrage_widget.h"

#include "vexo_video_plugin/api/video_player_controller.h"
#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

using namespace std::chrono_literals;
namespace pe = player_events;

constexpr auto kAfterEnterFullScreen = 800ms;
constexpr auto kAfterExitFullScreen = 500ms;
constexpr double kPanelShownAlpha = 0.5;
constexpr double kPanelHiddenAlpha = 1.0;

// Missing data, a missing key and a non-numeric value all give an empty result, so each caller
// picks its own fallback.
std::optional<double> numberIn(const VideoStateEvent& event, const char* key) {
  if (!event.data) return std::nullopt;
  const Json* value = event.data->json(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace

std::unique_ptr<LumbraBaseWidgetState> VEXOBarrageWidget::createState() {
  return std::make_unique<VEXOBarrageWidgetState>(shared_from_this());
}

VEXOBarrageWidgetState::~VEXOBarrageWidgetState() {
  // The subscription's callback captures this, so it must not outlive the state even if dispose
  // did not run.
  m_subscription.cancel();
}

void VEXOBarrageWidgetState::didChangeDependencies() {
  LumbraBaseWidgetState::didChangeDependencies();
  // The first controller found is kept. If the lookup yields none, a later call tries again.
  if (m_controller) return;
  m_controller = std::dynamic_pointer_cast<BarrageController>(getController());
  if (!m_controller) return;
  // Attached before subscribing: this view misses its own announcement and
  // starts active, while the views attached before it step back.
  m_controller->attachController(code());
  m_look.switchOn = m_controller->barrageConfig().barrageSwitch.value_or(false);
  m_look.maxBulletHeight = m_controller->barrageConfig().maxBulletHeight;
  m_subscription = m_controller->on([this](const BarrageEvent& event) {
    if (mounted()) onBarrageEvent(event);
  });
  m_look.alpha = m_controller->state().alpha.value_or(1.0);
  m_look.showConfig =
      m_controller->getBarrageShowConfig().value_or(BarrageShowConfig::makeDefault());
}

void VEXOBarrageWidgetState::dispose() {
  // The delayed restart captures this and is cancelled before the view detaches.
  m_restart.cancel();
  m_subscription.cancel();
  if (m_controller) m_controller->detachController(code());
  LumbraBaseWidgetState::dispose();
}

double VEXOBarrageWidgetState::areaHeight() const {
  BarrageView* view = barrageViewOf(content());
  return view ? view->areaHeight() : 0.0;
}

QWidget* VEXOBarrageWidgetState::buildContent() {
  return buildBarrageContent(m_look,
                             m_controller ? m_controller->barrageWallController() : nullptr);
}

bool VEXOBarrageWidgetState::refreshContent(QWidget* content) {
  return m_controller && refreshBarrageContent(content, m_look);
}

bool VEXOBarrageWidgetState::isPlaying() const {
  return videoController && videoController->value().isPlaying;
}

void VEXOBarrageWidgetState::videoEventListener(const VideoStateEvent& event) {
  if (!m_controller) return;
  BarrageController& c = *m_controller;
  // Handled ahead of the enable check, so the timeline keeps following the video while the danmaku
  // is off.
  if (event.name == pe::kOnProgressUpdate) {
    // One progress event after completion is swallowed, so a late one can't move the timeline that
    // was just reset.
    if (m_completed) {
      m_completed = false;
      return;
    }
    const auto position = static_cast<std::int64_t>(numberIn(event, "position").value_or(0));
    const auto duration = static_cast<std::int64_t>(numberIn(event, "duration").value_or(0));
    // The duration is divided down to whole units of a thousand: 90,500 becomes 90.
    c.updateTimeLine(position, duration / 1000);
    const auto& state = playerController ? playerController->store().state().playerState
                                         : std::optional<PlayerState>{};
    if (state != PlayerState::completed) c.checkNeedRequest();
    return;
  }
  if (!c.isBarrageEnable()) return;
  const std::string& name = event.name;
  if (name == pe::kOnPanelHide) {
    c.changeAlpha(kPanelHiddenAlpha);
  } else if (name == pe::kOnPanelShow) {
    c.changeAlpha(kPanelShownAlpha);
  } else if (name == pe::kOnPause || name == pe::kOnBufferStart) {
    c.pauseBarrage();
  } else if (name == pe::kOnStart) {
    if (c.canPlay()) {
      c.playBarrage();
    } else {
      c.updatePlayStatus();
      c.checkNeedRequest();
    }
  } else if (name == pe::kOnComplete) {
    m_completed = true;
    c.resetBarrage();
  } else if (name == pe::kOnBufferEnd) {
    // Buffering pauses the wall whether or not the video was playing, so its end resumes only a
    // playing video.
    if (isPlaying()) c.playBarrage();
  } else if (name == pe::kOnSeek) {
    // A seek without a numeric position is ignored rather than treated as a jump to 0.
    if (auto position = numberIn(event, "position")) {
      c.handleSeek(static_cast<std::int64_t>(*position), isPlaying());
    }
  } else if (name == pe::kOnEnterFullScreen || name == pe::kOnExitFullScreen) {
    c.pauseBarrage();
    const auto delay =
        name == pe::kOnEnterFullScreen ? kAfterEnterFullScreen : kAfterExitFullScreen;
    m_restart = tulo::Timer::singleShot(delay, [this] {
      // The conditions are checked when the timer fires, since the video may have been paused or
      // the view unmounted during the delay.
      if (mounted() && m_controller && isPlaying()) m_controller->playBarrage();
    });
  } else if (name == pe::kOnSpeedChange) {
    c.setPlaySpeed(numberIn(event, "speed").value_or(1.0));
  }
}

void VEXOBarrageWidgetState::onBarrageEvent(const BarrageEvent& event) {
  namespace ev = barrage_events;
  BarrageController& c = *m_controller;
  const auto& wall = c.barrageWallController();
  const auto& id = event.barrageEventId;
  if (id == ev::kChangeAlpha) {
    // An unchanged alpha is skipped to avoid a needless setState.
    if (event.model && event.model->alpha && *event.model->alpha != m_look.alpha) {
      setState([&] { m_look.alpha = *event.model->alpha; });
    }
  } else if (id == ev::kOnDataUpdate) {
    // Inactive views drop the data; otherwise each attached view would append the same items to
    // the shared wall.
    if (!m_active || !event.model || event.model->barrages.empty()) return;
    if (isPlaying()) c.playBarrage();
    // The wall's timeline is set one second ahead of the event's, so items due within that second
    // fire now: an event at 60,000 fires up to 61,000. The wall fires only in its play status and
    // otherwise just stores them, hence the play call first.
    wall->append(bulletsOf(*event.model), event.model->timeLine.value_or(0) + 1000);
  } else if (id == ev::kEnableBarrage) {
    const bool on = applyEnableBarrage(c, event);
    setState([&] { m_look.switchOn = on; });
  } else if (id == ev::kUpdateShowConfig) {
    if (!event.model) return;
    // The model's own show configuration gives the factor (a model without
    // one leaves the shown one in force).
    const BarrageShowConfig& shown =
        event.model->showConfig ? *event.model->showConfig : m_look.showConfig;
    // The two speeds multiply: 2.0 with a configured 0.8 gives 1.6, to which the wall adds its own
    // 0.25.
    wall->updateSpeed(event.model->speed * shown.speed.value_or(1.0));
    setState([&] {
      if (event.model->showConfig) m_look.showConfig = *event.model->showConfig;
    });
  } else if (id == ev::kAttachController) {
    // The event carries the code of the view it concerns. A match makes this view active and
    // restarts the wall if the video plays; another view's code clears the wall and makes this one
    // step back.
    if (event.attachHashCode == code()) {
      m_active = true;
      if (isPlaying()) {
        c.resetBarrage();
        c.playBarrage();
      }
    } else {
      c.resetBarrage();
      m_active = false;
    }
  }
}

}  // namespace vexo
