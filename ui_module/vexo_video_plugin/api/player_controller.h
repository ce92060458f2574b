#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tulo/clock.h"
#include "vexo_video_plugin/api/completer.h"
#include "vexo_video_plugin/api/video_player_controller.h"
#include "vexo_video_plugin/api/video_source.h"
#include "vexo_video_plugin/api/video_state_event.h"
#include "vexo_video_plugin/component/extend/old_extend_config.h"
#include "vexo_video_plugin/component/foundation/event/player_event_manager.h"
#include "vexo_video_plugin/store/video_store.h"

namespace vexo {

class AppLifecycleObserver;
class BarrageController;
class LumbraBaseController;

// An observer of a player's events. A shared handle: observers are told
// apart by the handle, so their owners keep it to remove them again.
using VideoObserver = std::shared_ptr<std::function<void(const VideoStateEvent& event)>>;
VideoObserver makeVideoObserver(std::function<void(const VideoStateEvent& event)> observer);

// The ordered observers of a player's events. A walk calls them first
// registered first. Observers may join or leave while a walk runs (an
// observer that switches the video removes the factory's observer in the
// middle of "onComplete"): the walk covers those registered when it began
// and still registered when their turn comes. When an observer throws, the
// walk ends and the error goes to the current error zone. Engine thread.
class VideoEventController {
 public:
  void addObserver(VideoObserver observer) { m_observers.push_back(std::move(observer)); }
  // Removes the first occurrence.
  void removeObservers(const VideoObserver& observer);
  void notify(const VideoStateEvent& event);
  const std::vector<VideoObserver>& observers() const { return m_observers; }

 private:
  std::vector<VideoObserver> m_observers;
};

// The stack of scene codes; 1000 is the full-screen scene.
class PlayerUseSceneHandler {
 public:
  static constexpr int kFullScreenScene = 1000;
  void push();
  void pop();
  bool canUse() const { return !m_scenes.empty() && m_scenes.back() == kFullScreenScene; }
  const std::vector<int>& scenes() const { return m_scenes; }

 private:
  std::vector<int> m_scenes;
};

// Component controllers by component id.
class LumbraControllerRegister {
 public:
  void put(const std::string& id, std::shared_ptr<LumbraBaseController> controller) {
    m_controllers[id] = std::move(controller);
  }
  std::shared_ptr<LumbraBaseController> get(const std::string& id) const;

 private:
  std::map<std::string, std::shared_ptr<LumbraBaseController>> m_controllers;
};

// The video-parse client of "tavo" sources (vps/vps_controller.h); this
// system never makes one.
class VpsController;

// The player component's public object, one per media item: owns the video
// controller of the current source, routes each of its events into the
// per-player store and then to the observers, and keeps the scene stack, the
// attached views, the component controllers, the named-event manager and
// the application life-cycle pause. Hold it in a std::shared_ptr: running
// operations keep it alive. Engine thread.
class LumbraPlayerController : public std::enable_shared_from_this<LumbraPlayerController> {
 public:
  static constexpr std::chrono::milliseconds kFullScreenHidePopDelay{800};

  explicit LumbraPlayerController(VideoSource videoSource);
  ~LumbraPlayerController();
  LumbraPlayerController(const LumbraPlayerController&) = delete;
  LumbraPlayerController& operator=(const LumbraPlayerController&) = delete;

  // The full start: waits for a running destroy, (re)builds the video
  // controller when needed, sends "onStartLoading" and initialises once per
  // video controller. Fails when the initialisation fails.
  QCoro::Task<> startPlay();
  // Plays when prepared, else the full start.
  QCoro::Task<> playSmart();
  QCoro::Task<> play();
  QCoro::Task<> pause();
  QCoro::Task<> seekTo(int seconds);
  // "onReplay", then play.
  QCoro::Task<> replay();
  // Unmutes (see VideoPlayerController::mute).
  QCoro::Task<> setMute();
  QCoro::Task<> selectSubtitles(int index);
  // Whole milliseconds; 0 without a player or a position.
  QCoro::Task<std::int64_t> getPosition();
  std::string getMetaData() const;
  bool isPrepared() const;
  bool isInit() const;
  bool isPlaying() const;
  // Plays a player prepared without auto-play, once its start has finished.
  QCoro::Task<> playForNoAutoPlay();
  QCoro::Task<> setDataSource(VideoSource videoSource);
  // destroy, setDataSource and startPlay, one after the other.
  QCoro::Task<> switchDataSource(VideoSource videoSource);
  // Sends "beforeDestroy" and disposes the video controller once; the
  // observers, the store, the register, the scenes and the attached views
  // stay.
  QCoro::Task<> destroy();

  void addVideoObserver(VideoObserver observer);
  void removeVideoObserver(const VideoObserver& observer);
  void attachController(std::int64_t hashCode);
  void detachController(std::int64_t hashCode);
  void pushScene() { m_sceneHandler.push(); }
  void popScene() { m_sceneHandler.pop(); }
  void registerController(const std::string& id, std::shared_ptr<LumbraBaseController> controller);
  std::shared_ptr<LumbraBaseController> getLumbraController(const std::string& id) const;

  const std::shared_ptr<VideoPlayerController>& controller() const { return m_controller; }
  const VideoSource& videoSource() const { return m_videoSource; }
  VideoStore& store() { return m_store; }
  const VideoStore& store() const { return m_store; }
  const std::shared_ptr<VEXOPlayerEventManger>& eventManger() const { return m_eventManger; }
  const VideoExtendConfig& extendConfig() const { return m_extendConfig; }
  const std::shared_ptr<BarrageController>& barrageController() const {
    return m_barrageController;
  }
  const PlayerUseSceneHandler& sceneHandler() const { return m_sceneHandler; }
  const std::vector<std::int64_t>& attachedHashCodes() const { return m_attachedHashCodes; }
  const std::shared_ptr<VpsController>& vpsController() const { return m_vpsController; }
  const std::shared_ptr<VideoStatObserver>& statObserver() const { return m_statObserver; }
  const std::vector<VideoObserver>& observers() const { return m_videoEventController.observers(); }
  bool isDestroyed() const { return m_isDestroyed; }
  std::optional<bool> isInitDone() const { return m_isInitDone; }

 private:
  void _init();
  void _initRegistersPlugin();
  std::shared_ptr<VideoPlayerController> _initVps();
  void _onFlvFail(std::int64_t code);
  // Initialises the video controller and completes `done`, the start's
  // signal, which startPlay has put in place.
  QCoro::Task<> _playVideo(internal::Completer<bool> done);
  void _eventListener(const VideoStateEvent& event);
  void routeEvent(const VideoStateEvent& event);
  void schedulePopScene();

  std::shared_ptr<VideoPlayerController> m_controller;
  VideoSource m_videoSource;
  std::shared_ptr<VideoStatObserver> m_statObserver;
  VideoEventStream::Subscription m_doneSubscription;
  VideoEventStream::Subscription m_eventSubscription;
  std::shared_ptr<VpsController> m_vpsController;
  bool m_isDestroyed = false;
  VideoStore m_store;
  VideoEventController m_videoEventController;
  std::optional<internal::Completer<bool>> m_initCompleter;
  std::optional<internal::Completer<bool>> m_destroyCompleter;
  PlayerUseSceneHandler m_sceneHandler;
  std::shared_ptr<AppLifecycleObserver> m_lifeCycleObserver;
  std::shared_ptr<VEXOPlayerEventManger> m_eventManger;
  VideoExtendConfig m_extendConfig;
  std::shared_ptr<BarrageController> m_barrageController;
  LumbraControllerRegister m_controllerRegister;
  std::vector<std::int64_t> m_attachedHashCodes;
  std::optional<bool> m_isInitDone;
  std::vector<tulo::Timer> m_popSceneTimers;
  // Listeners given to video controllers check it: a video controller may
  // outlive this object.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vexo
