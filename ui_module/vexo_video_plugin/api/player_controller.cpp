/*
 * Runs one video through start, play and destroy: it builds the platform player for the source,
 * forwards commands to it, and routes the player's events into the store and on to the registered
 * observers. Start and destroy are coroutines that can overlap, and two one-shot signals order
 * them: one for a finished initialisation, one for a finished destroy. A start waits for a running
 * destroy before it sets up a player. The longer coroutines hold a strong reference to the
 * controller while suspended, which works only when a shared_ptr owns it.
 */
#include "vexo_video_plugin/api/player_controller.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/app_lifecycle.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/barrage/barrage_controller.h"
#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"
#include "vexo_video_plugin/store/middleware.h"
#include "vexo_video_plugin/store/reducer.h"

namespace vexo {
namespace {

namespace ev = player_events;

constexpr std::int64_t kVpsFailCode = -2;

// Pauses a playing player while the application is in the background and
// plays it again when the application comes back.
class PlayerLifecycleObserver : public AppLifecycleObserver {
 public:
  explicit PlayerLifecycleObserver(std::shared_ptr<VideoPlayerController> controller)
      : m_controller(std::move(controller)) {}

  void didChangeAppLifecycleState(AppLifecycleState state) override {
    switch (state) {
      case AppLifecycleState::inactive:
      case AppLifecycleState::paused:
        if (!m_controller->isDisposed() && m_controller->value().isPlaying) {
          // Set only when this observer does the pausing, so a video the user had paused stays
          // paused when the application returns.
          m_wasPlaying = true;
          tulo::spawn(m_controller->pause());
        }
        break;
      case AppLifecycleState::resumed:
        if (!m_controller->isDisposed() && m_wasPlaying) {
          // Cleared first, so that the next return plays again only after another pause made here.
          m_wasPlaying = false;
          tulo::spawn(m_controller->play());
        }
        break;
      case AppLifecycleState::detached:
        break;
    }
  }

 private:
  std::shared_ptr<VideoPlayerController> m_controller;
  bool m_wasPlaying = false;
};

StatInfo freshStatInfo() {
  StatInfo record;
  record.currentScene = ev::kDefaultScene;
  return record;
}

// The error record of an "onError" event.
ErrorInfo errorOf(const VideoStateEvent& event) {
  if (!event.data) return ErrorInfo{ErrorType::net, std::nullopt};
  // A ready-made error record wins. Otherwise the code comes from the extra field and stays empty
  // when that is missing or no integer.
  if (const auto* error = event.data->get<ErrorInfo>(ev::kError)) return *error;
  const Json* extra = event.data->json(ev::kExtra);
  std::optional<std::int64_t> code;
  if (extra && extra->is_number_integer()) code = extra->get<std::int64_t>();
  return ErrorInfo{ErrorType::player, code};
}

// The player state each event name sets.
const std::unordered_map<std::string_view, PlayerState>& playerStates() {
  // Built once. The keys are views, so the names they point to must last as long as the table.
  static const std::unordered_map<std::string_view, PlayerState> table = {
      {ev::kOnComplete, PlayerState::completed}, {ev::kOnStart, PlayerState::started},
      {ev::kOnPause, PlayerState::paused},       {ev::kOnInit, PlayerState::initialized},
      {ev::kOnDestroy, PlayerState::end},
  };
  return table;
}

// Takes the completer by value: this copy keeps the shared result alive even when the member it
// came from is reset during the wait.
QCoro::Task<> awaitCompleter(internal::Completer<bool> completer) {
  co_await completer;
}

}  // namespace

// The returned pointer is the observer's identity; removal compares pointers, so the caller has to
// keep it.
VideoObserver makeVideoObserver(std::function<void(const VideoStateEvent& event)> observer) {
  return std::make_shared<std::function<void(const VideoStateEvent&)>>(std::move(observer));
}

void VideoEventController::removeObservers(const VideoObserver& observer) {
  const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  // Erases the first match only, so an observer held twice stays once.
  if (it != m_observers.end()) m_observers.erase(it);
}

void VideoEventController::notify(const VideoStateEvent& event) {
  // A copy, as observers may add or remove others while they are called. One added during the walk
  // first hears the next event.
  const std::vector<VideoObserver> walked = m_observers;
  try {
    for (const VideoObserver& observer : walked) {
      // One that left during the walk is not called any more.
      if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) continue;
      if (observer && *observer) (*observer)(event);
    }
  } catch (...) {
    // The caller may be an event handler of the toolkit: the error goes to
    // the zone, as one thrown in a stream listener does.
    tulo::ErrorZone::current().report(std::current_exception());
  }
}

void PlayerUseSceneHandler::push() {
  // A second push in a row changes nothing, so one pop leaves full screen however often entering
  // was reported.
  if (m_scenes.empty() || m_scenes.back() != kFullScreenScene) m_scenes.push_back(kFullScreenScene);
}

void PlayerUseSceneHandler::pop() {
  // A late or repeated pop finds no full-screen scene on top and leaves the other scenes alone.
  if (!m_scenes.empty() && m_scenes.back() == kFullScreenScene) m_scenes.pop_back();
}

std::shared_ptr<LumbraBaseController> LumbraControllerRegister::get(const std::string& id) const {
  const auto it = m_controllers.find(id);
  return it == m_controllers.end() ? nullptr : it->second;
}

LumbraPlayerController::LumbraPlayerController(VideoSource videoSource)
    : m_videoSource(std::move(videoSource)),
      m_store(buildReducer(), initialVideoState(), buildMiddleware()) {
  // Cleared before _init(), since a video-parse source reports its failure from there and
  // _onFlvFail() does nothing on a destroyed controller.
  m_isDestroyed = false;
  _init();
}

LumbraPlayerController::~LumbraPlayerController() {
  // The callbacks hold a plain pointer to this controller, so they are cut off before its members
  // go.
  m_doneSubscription.cancel();
  m_eventSubscription.cancel();
  if (m_lifeCycleObserver) AppLifecycleBinding::instance().removeObserver(m_lifeCycleObserver);
}

void LumbraPlayerController::_init() {
  // A player that is still alive is kept: the first startPlay() after construction goes on with
  // the player the constructor made.
  if (!m_controller || m_controller->isDisposed()) {
    switch (m_videoSource.dataSourceType) {
      case DataSourceType::asset:
        m_controller = VideoPlayerController::asset(m_videoSource.url);
        break;
      case DataSourceType::network:
        m_controller = VideoPlayerController::network(m_videoSource.url, m_videoSource.headers);
        break;
      case DataSourceType::file:
        m_controller = VideoPlayerController::file(m_videoSource.url);
        break;
      case DataSourceType::tavo:
        m_controller = _initVps();
        break;
    }
    // Expires with the controller, so a callback that arrives later sees this and leaves the
    // dangling `this` alone.
    const std::weak_ptr<bool> alive = m_alive;
    m_doneSubscription = m_controller->addVideoEventListener({}, [this, alive] {
      if (!alive.expired()) m_doneSubscription.cancel();
    });
    m_controller->setValue(
        m_controller->value().copyWith({.isLooping = false, .videoSource = m_videoSource}));
    m_eventSubscription =
        m_controller->addVideoEventListener([this, alive](const VideoStateEvent& event) {
          if (!alive.expired()) _eventListener(event);
        });
    auto& binding = AppLifecycleBinding::instance();
    // The former observer holds the former player; it goes, so that only the new player follows
    // the application's state.
    if (m_lifeCycleObserver) binding.removeObserver(m_lifeCycleObserver);
    m_lifeCycleObserver = std::make_shared<PlayerLifecycleObserver>(m_controller);
    binding.addObserver(m_lifeCycleObserver);
    m_eventManger = std::make_shared<VEXOPlayerEventManger>();
    m_isDestroyed = false;
    // A new player starts with fresh statistics; setDataSource() sends the same action without a
    // record.
    m_store.dispatch(InitAction{m_videoSource, freshStatInfo()});
  }
  _initRegistersPlugin();
}

void LumbraPlayerController::_initRegistersPlugin() {
  // Begins from an empty configuration on each call, so that repeated starts do not pile up
  // barrage entries in the lists below.
  m_extendConfig = VideoExtendConfig{};
  // Made once and used again by later starts, so its configuration outlasts a destroy.
  if (!m_barrageController) {
    m_barrageController =
        std::make_shared<BarrageController>(BarrageConfig{.barrageSwitch = false});
  }
  if (!m_barrageController->config().barrageSwitch)
    m_barrageController->config().barrageSwitch = false;
  m_extendConfig.belowExtendConfigs.push_back(
      {PlayerExtendWidget::Kind::InnerBarrageWidget, m_barrageController});
  m_extendConfig.upExtendConfigs.push_back(
      {PlayerExtendWidget::Kind::BarrageSettingPanel, m_barrageController});
  registerController(widget_ids::kBarrage, m_barrageController);
}

std::shared_ptr<VideoPlayerController> LumbraPlayerController::_initVps() {
  auto controller = VideoPlayerController::vps();
  // Video-parse sources are not played here: the failure is reported at
  // once, without a request.
  _onFlvFail(kVpsFailCode);
  return controller;
}

void LumbraPlayerController::_onFlvFail(std::int64_t code) {
  if (m_isDestroyed) return;
  const ErrorInfo error{ErrorType::vps, code};
  // Goes straight to the store: _init() is still building the player at this point, and its event
  // listener is not attached yet.
  m_store.dispatch(PlayerStateAction{PlayerState::error, error});
  m_store.dispatch(StatAction{
      {ev::kOnError, EventData{{ev::kError, error}, {ev::kStatObserver, m_statObserver}}},
      error,
      std::nullopt});
}

QCoro::Task<> LumbraPlayerController::startPlay() {
  auto self = weak_from_this().lock();
  // Going ahead during a destroy would let its clean-up undo this start: it drops the lifecycle
  // observer, the extend lists and the start's signal.
  if (m_destroyCompleter) co_await awaitCompleter(*m_destroyCompleter);
  _init();
  m_store.dispatch(
      StatAction{{ev::kOnStartLoading, EventData{{ev::kScene, Json(ev::kDefaultScene)}}},
                 std::nullopt,
                 std::nullopt});
  // Listeners get "onStartLoading" synchronously: the start's signal is in
  // place before it goes out, so that a listener that plays the video
  // (playForNoAutoPlay) waits for the initialisation instead of finding none.
  const bool initialises = m_videoSource.dataSourceType != DataSourceType::tavo && !m_initCompleter;
  if (initialises) {
    m_initCompleter = internal::Completer<bool>();
    m_isInitDone = false;
  }
  if (m_controller) m_controller->sendEvent({ev::kOnStartLoading, std::nullopt});
  // A repeated start ends here after announcing the loading, because the signal of the first one
  // still exists; the player is not initialised twice.
  if (!initialises) co_return;
  // Its own handle on the signal, since destroy() may reset the member while the initialisation
  // runs.
  internal::Completer<bool> done = *m_initCompleter;
  auto playing = _playVideo(done);
  co_await std::move(playing);
}

QCoro::Task<> LumbraPlayerController::_playVideo(internal::Completer<bool> done) {
  auto self = weak_from_this().lock();
  // Held locally, so that the play below goes to the player initialised here even if the member
  // has been replaced meanwhile.
  const auto controller = m_controller;
  try {
    co_await controller->initialize();
  } catch (...) {
    // A failed start must not leave waiters of the start waiting.
    done.complete(false);
    throw;
  }
  // Set before the signal completes; destroy() reads it to tell whether the signal is about to
  // come.
  m_isInitDone = true;
  // A player that failed before it initialised does not play by itself: a
  // play would open its stream again, and only the user's play does that.
  if (m_videoSource.autoPlay && !controller->failedBeforeInitialised())
    tulo::spawn(controller->play());
  // The play above is spawned and not awaited, so the start counts as done without waiting for the
  // playback call to end.
  done.complete(true);
}

QCoro::Task<> LumbraPlayerController::playSmart() {
  auto self = weak_from_this().lock();
  // A player that failed before it initialised is started already: the play
  // goes to it, and it may open its stream again.
  if (!isPrepared() && !(m_controller && m_controller->failedBeforeInitialised())) {
    co_await startPlay();
  } else {
    // The player is not null here: both conditions that lead to this branch require one.
    co_await m_controller->play();
  }
}

QCoro::Task<> LumbraPlayerController::play() {
  // The local copy keeps the player alive until the call ends; without a player the command does
  // nothing.
  if (auto controller = m_controller) co_await controller->play();
}

QCoro::Task<> LumbraPlayerController::pause() {
  if (auto controller = m_controller) co_await controller->pause();
}

QCoro::Task<> LumbraPlayerController::seekTo(int seconds) {
  if (auto controller = m_controller) co_await controller->seekTo(std::chrono::seconds(seconds));
}

QCoro::Task<> LumbraPlayerController::replay() {
  auto controller = m_controller;
  if (!controller) co_return;
  // Sent before the play, so that listeners know of the replay before any event the play causes.
  controller->sendEvent({ev::kOnReplay, std::nullopt});
  co_await controller->play();
}

QCoro::Task<> LumbraPlayerController::setMute() {
  if (auto controller = m_controller) co_await controller->mute();
}

QCoro::Task<> LumbraPlayerController::selectSubtitles(int index) {
  if (auto controller = m_controller) co_await controller->selectSubtitles(index);
}

QCoro::Task<std::int64_t> LumbraPlayerController::getPosition() {
  auto controller = m_controller;
  if (!controller) co_return 0;
  const auto position = co_await controller->position();
  // Zero stands for an unknown position as well as for the very beginning.
  co_return position ? position->count() : 0;
}

std::string LumbraPlayerController::getMetaData() const {
  return m_controller ? m_controller->value().metaData.value_or("") : "";
}

// Stricter than isInit(), which does not ask whether the player has been disposed.
bool LumbraPlayerController::isPrepared() const {
  return m_controller && !m_controller->isDisposed() && m_controller->value().initialized();
}

bool LumbraPlayerController::isInit() const {
  return m_controller && m_controller->value().initialized();
}

bool LumbraPlayerController::isPlaying() const {
  return m_controller && m_controller->value().isPlaying;
}

QCoro::Task<> LumbraPlayerController::playForNoAutoPlay() {
  auto self = weak_from_this().lock();
  // Passes at once when the start is already over. The signal also completes with false after a
  // failed start, so the state is checked again below instead of being taken for granted.
  if (m_initCompleter) co_await awaitCompleter(*m_initCompleter);
  if (!isInit()) {
    debugPrint("please init video first.");
    co_return;
  }
  co_await m_controller->play();
}

QCoro::Task<> LumbraPlayerController::setDataSource(VideoSource videoSource) {
  auto self = weak_from_this().lock();
  m_videoSource = std::move(videoSource);
  // The player takes the source first (its value changes as the call
  // starts); the store hears of it after.
  std::optional<QCoro::Task<>> applying;
  if (auto controller = m_controller) applying.emplace(controller->updateConfig(m_videoSource));
  m_store.dispatch(InitAction{m_videoSource, std::nullopt});
  if (applying) co_await std::move(*applying);
}

QCoro::Task<> LumbraPlayerController::switchDataSource(VideoSource videoSource) {
  auto self = weak_from_this().lock();
  // The order matters: the old player must be disposed for _init() to build another, and it builds
  // that one from the source set in between.
  co_await destroy();
  co_await setDataSource(std::move(videoSource));
  co_await startPlay();
}

QCoro::Task<> LumbraPlayerController::destroy() {
  auto self = weak_from_this().lock();
  const auto controller = m_controller;
  // Goes out before the first wait, while the player has not been disposed by this call.
  if (controller) controller->sendEvent({ev::kBeforeDestroy, std::nullopt});
  // Covers the gap in which _playVideo() has set the flag but not yet completed the signal. An
  // initialisation still in progress is not waited for.
  if (m_isInitDone == true && m_initCompleter) co_await awaitCompleter(*m_initCompleter);
  std::exception_ptr failure;
  if (!m_isDestroyed && m_destroyCompleter) {
    // Another destroy is disposing this player: this one ends with it. Its
    // signal stays the one every waiting start holds, so all of them resume.
    internal::Completer<bool> running = *m_destroyCompleter;
    co_await awaitCompleter(running);
    co_return;
  }
  if (!m_isDestroyed) {
    // In place before dispose() can suspend, so that a start or a second destroy arriving
    // meanwhile finds it and waits.
    m_destroyCompleter = internal::Completer<bool>();
    try {
      if (controller) co_await controller->dispose();
      // The native side sends no "onDestroy" for a video-parse player.
      const auto& error = m_store.state().errorInfo;
      if (controller && error && error->type == ErrorType::vps)
        controller->sendEvent({ev::kOnDestroy, std::nullopt});
      if (controller) {
        controller->setValue(controller->value().copyWith(
            {.duration = std::chrono::milliseconds(0), .position = std::chrono::milliseconds(0)}));
      }
    } catch (...) {
      // The clean-up below still runs, so that a later start does not wait
      // for this destroy forever.
      failure = std::current_exception();
    }
    // Set after a failed dispose too. A further destroy then skips the disposal and only repeats
    // the clean-up.
    m_isDestroyed = true;
  }
  if (m_lifeCycleObserver) AppLifecycleBinding::instance().removeObserver(m_lifeCycleObserver);
  m_extendConfig.belowExtendConfigs.clear();
  m_extendConfig.upExtendConfigs.clear();
  // startPlay() initialises only while there is no signal, so without this reset the next start
  // would just announce its loading.
  m_initCompleter.reset();
  if (m_destroyCompleter) {
    // Waiting starts hold their own handles, so the member can go right after. With a Qt
    // application they resume on a later turn of the event loop, once this clean-up is over.
    m_destroyCompleter->complete(true);
    m_destroyCompleter.reset();
  }
  if (m_eventManger) m_eventManger->dispose();
  // Thrown last, so the caller learns of the failed dispose with the controller already ready for
  // a new start.
  if (failure) std::rethrow_exception(failure);
}

void LumbraPlayerController::addVideoObserver(VideoObserver observer) {
  m_videoEventController.addObserver(std::move(observer));
}

void LumbraPlayerController::removeVideoObserver(const VideoObserver& observer) {
  m_videoEventController.removeObservers(observer);
}

void LumbraPlayerController::attachController(std::int64_t hashCode) {
  m_attachedHashCodes.push_back(hashCode);
  m_videoEventController.notify({ev::kOnAttach, EventData{{ev::kHashCode, Json(hashCode)}}});
}

void LumbraPlayerController::detachController(std::int64_t hashCode) {
  const auto it = std::find(m_attachedHashCodes.begin(), m_attachedHashCodes.end(), hashCode);
  if (it != m_attachedHashCodes.end()) m_attachedHashCodes.erase(it);
  // With 1 and 2 attached, detaching 2 announces 1 as the attached one again. When the last one
  // leaves, nothing is announced.
  if (m_attachedHashCodes.empty()) return;
  m_videoEventController.notify(
      {ev::kOnAttach, EventData{{ev::kHashCode, Json(m_attachedHashCodes.back())}}});
}

void LumbraPlayerController::registerController(const std::string& id,
                                                std::shared_ptr<LumbraBaseController> controller) {
  m_controllerRegister.put(id, std::move(controller));
}

std::shared_ptr<LumbraBaseController> LumbraPlayerController::getLumbraController(
    const std::string& id) const {
  return m_controllerRegister.get(id);
}

void LumbraPlayerController::_eventListener(const VideoStateEvent& event) {
  // Nothing thrown here may reach the sender of the event.
  try {
    routeEvent(event);
  } catch (...) {
    tulo::ErrorZone::current().report(std::current_exception());
  }
}

void LumbraPlayerController::schedulePopScene() {
  // Timers that have fired are swept out here. Those still running stay, so each hide gets its own
  // delayed pop.
  std::erase_if(m_popSceneTimers, [](const tulo::Timer& timer) { return !timer.isActive(); });
  const std::weak_ptr<bool> alive = m_alive;
  m_popSceneTimers.push_back(tulo::Timer::singleShot(kFullScreenHidePopDelay, [this, alive] {
    if (!alive.expired()) popScene();
  }));
}

// Works in a fixed order: the event's own effect on state or scene first, then the statistics
// action, and the observers last.
void LumbraPlayerController::routeEvent(const VideoStateEvent& incoming) {
  const std::string& name = incoming.name;
  std::optional<ErrorInfo> error;
  if (const auto state = playerStates().find(name); state != playerStates().end()) {
    m_store.dispatch(PlayerStateAction{state->second, std::nullopt});
  } else if (name == ev::kOnPlayerValueUpdate) {
    if (const auto* value =
            incoming.data ? incoming.data->get<VideoPlayerValue>(ev::kValue) : nullptr) {
      m_store.dispatch(PlayerValueAction{*value});
    }
  } else if (name == ev::kOnEnterFullScreen) {
    pushScene();
  } else if (name == ev::kOnFullScreenHide) {
    // The full-screen scene stays on the stack until the timer fires, so events within the delay
    // still find it there.
    schedulePopScene();
  } else if (name == ev::kOnError) {
    error = errorOf(incoming);
    m_store.dispatch(PlayerStateAction{PlayerState::error, error});
  }

  // The additions go into a copy, as the sender's event is const; the store and the observers both
  // get this enriched copy.
  VideoStateEvent event = incoming;
  if (!event.data) event.data = EventData{};
  event.data->set(ev::kStatObserver, std::shared_ptr<VideoStatObserver>());
  std::optional<VideoPlayerValue> value;
  if (m_controller) value = m_controller->value();
  // An "onError" without data still puts the player state into error, with type net, but its
  // statistics action carries no error record.
  m_store.dispatch(StatAction{event, incoming.data ? error : std::nullopt, std::move(value)});
  m_videoEventController.notify(event);
}

}  // namespace vexo
