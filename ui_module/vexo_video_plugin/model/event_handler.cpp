/*
 * Carries out clicks from the overlay: retry after an error and entry into full screen. A
 * full-screen request arrives either through handleNotification or through the named event the
 * constructor listens for, and both start the same coroutine. That coroutine pushes the page and
 * undoes its platform changes once the page has closed. Retry restarts the player or repeats the
 * parse request, depending on the error held in the store.
 */
#include "vexo_video_plugin/model/event_handler.h"

#include <QWidget>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/platform.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/channel/video_player_platform.h"
#include "vexo_video_plugin/component/page/vexo_full_screen.h"
#include "vexo_video_plugin/vps/vps_controller.h"

namespace vexo {
namespace {

// Takes the pointer by value, so the coroutine frame keeps the player alive between the two
// awaits. If initialize throws, play is not reached.
QCoro::Task<> initializeThenPlay(std::shared_ptr<VideoPlayerController> controller) {
  co_await controller->initialize();
  co_await controller->play();
}

}  // namespace

// The parameter is moved into m_controller, the first member declared, so the initialisers after
// it must read m_controller and not the emptied parameter.
EventHandler::EventHandler(std::shared_ptr<LumbraPlayerController> controller, QWidget* context,
                           std::shared_ptr<const LumbraPlayerConfig> config)
    : m_controller(std::move(controller)),
      m_vpsController(m_controller->vpsController()),
      m_store(&m_controller->store()),
      m_context(context),
      m_config(std::move(config)) {
  // The listener captures a plain `this`, so it tests this token before using it. weak_from_this
  // cannot serve here: it is still empty while the constructor runs.
  const std::weak_ptr<bool> alive = m_alive;
  m_enterFullScreenListener = makeNamedEventListener([this, alive](const Json&) {
    if (!alive.expired()) tulo::spawn(enterFullScreen());
  });
  if (const auto& manager = m_controller->eventManger()) {
    manager->registerEvent(kEnterFullScreenEvent, m_enterFullScreenListener);
    m_eventManger = manager;
  }
}

EventHandler::~EventHandler() {
  unregisterEvent();
}

bool EventHandler::handleNotification(const ClickNotification& notification) {
  switch (notification.kind) {
    case ClickNotification::Kind::retry:
      _handleRetry();
      break;
    case ClickNotification::Kind::enterFullScreen:
      tulo::spawn(enterFullScreen());
      break;
  }
  return true;
}

QCoro::Task<> EventHandler::enterFullScreen() {
  co_await _pushFullScreenWidget(m_context);
}

// Reads members only before the first await; later steps use locals and the parameter.
QCoro::Task<> EventHandler::_pushFullScreenWidget(QWidget* context) {
  tulo::ui::Navigator* navigator = context ? tulo::ui::Navigator::of(context) : nullptr;
  const std::shared_ptr<VideoPlayerController> video = m_controller->controller();
  if (!navigator || !video) co_return;
  // Everything below is held locally: the handler may go while the page is
  // open.
  std::weak_ptr<EventHandler> opener = weak_from_this();
  // The route shares ownership of the controller and configuration but holds the handler weakly,
  // so an open page does not prolong the handler's life.
  auto route =
      std::make_shared<tulo::ui::Route>("videoFullScreen", tulo::ui::Route::kPageRoute,
                                        [controller = m_controller, config = m_config, opener] {
                                          return new VEXOFullScreen(controller, config, opener);
                                        });
  const bool iOS = tulo::currentPlatform() == tulo::Platform::IOS;
  if (iOS) co_await VideoPlayerPlatform::instance().setSystemBar(false);

  // The size is copied once, so the exit path below decides from the same size as the entry, even
  // if the player's value changes meanwhile.
  const std::optional<VideoSize> size = video->value().size;
  const QWidget* window = context->window();
  const bool portrait = window->height() > window->width();
  // Records whether the orientation was turned. A 1920x1080 video in an 800x1200 window turns to
  // landscape; in a 1200x800 window nothing is turned, and nothing is turned back. A square video
  // counts as landscape.
  bool changed = false;
  if (!size) {
    co_await video->setOrientationLandscape();
    changed = true;
  } else if (size->height <= size->width && portrait) {
    co_await video->setOrientationLandscape();
    changed = true;
  } else if (size->height > size->width && !portrait) {
    co_await video->setOrientationPortrait();
    changed = true;
  }

  // Resumes when the page has been closed; what follows is the exit path.
  co_await navigator->push(route);

  video->sendEvent({player_events::kOnFullScreenHide, std::nullopt});
  debugPrint(std::string("full exitFullScreen  change ") + (changed ? "true" : "false"));
  if (iOS) co_await VideoPlayerPlatform::instance().setSystemBar(true);
  if (changed) {
    // Goes opposite to the entry: landscape or unknown size returns to portrait, a portrait video
    // to landscape.
    if (!size || size->height <= size->width) {
      if (size) debugPrint("full exitFullScreen  setOrientationPortrait true");
      co_await video->setOrientationPortrait();
    } else {
      debugPrint("full exitFullScreen  setOrientationLandscape ");
      co_await video->setOrientationLandscape();
    }
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      tulo::clock().wallNow().time_since_epoch());
  debugPrint("RouteAware after ori " + std::to_string(now.count()));
}

void EventHandler::unregisterEvent() {
  // Removal goes to the manager remembered at registration, not to the controller's current one;
  // if that manager is gone, there is nothing to remove.
  if (auto manager = m_eventManger.lock())
    manager->removeEvent(kEnterFullScreenEvent, m_enterFullScreenListener);
}

void EventHandler::_handleRetry() {
  // This refers into the store's state, which the dispatch below replaces, so it must not be read
  // after that.
  const auto& error = m_store->state().errorInfo;
  if (!error || error->type != ErrorType::vps) {
    auto controller = m_controller->controller();
    if (!controller) return;
    controller->setValue(controller->value());
    // Carries no error, so the reducer clears the one being shown.
    m_store->dispatch(PlayerStateAction{PlayerState::asyncPreparing, std::nullopt});
    // Not awaited: the retry returns at once.
    tulo::spawn(initializeThenPlay(std::move(controller)));
    return;
  }
  // A video-parse player asks the parse service again (no player has a
  // parse client in this system).
  if (m_vpsController) m_vpsController->sendFlvRequest();
}

}  // namespace vexo
