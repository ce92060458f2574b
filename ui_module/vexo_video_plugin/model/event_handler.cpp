#include "vexo_video_plugin/model/event_handler.h"

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"

namespace vexo {
namespace {

QCoro::Task<> initializeThenPlay(std::shared_ptr<VideoPlayerController> controller) {
  co_await controller->initialize();
  co_await controller->play();
}

}  // namespace

EventHandler::EventHandler(std::shared_ptr<LumbraPlayerController> controller, QWidget* context,
                           std::shared_ptr<const LumbraPlayerConfig> config)
    : m_controller(std::move(controller)),
      m_vpsController(m_controller->vpsController()),
      m_store(&m_controller->store()),
      m_context(context),
      m_config(std::move(config)) {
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

QCoro::Task<> EventHandler::_pushFullScreenWidget(QWidget* /*context*/) {
  // The full-screen page is not routed yet.
  co_return;
}

void EventHandler::unregisterEvent() {
  if (auto manager = m_eventManger.lock())
    manager->removeEvent(kEnterFullScreenEvent, m_enterFullScreenListener);
}

void EventHandler::_handleRetry() {
  const auto& error = m_store->state().errorInfo;
  if (!error || error->type != ErrorType::vps) {
    auto controller = m_controller->controller();
    if (!controller) return;
    controller->setValue(controller->value());
    m_store->dispatch(PlayerStateAction{PlayerState::asyncPreparing, std::nullopt});
    // Not awaited: the retry returns at once.
    tulo::spawn(initializeThenPlay(std::move(controller)));
    return;
  }
  // A video-parse player would ask again; this system has none.
}

}  // namespace vexo
