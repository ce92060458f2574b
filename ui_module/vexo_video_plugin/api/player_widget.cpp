/*
 * Builds the widget tree of one player view and decides whether it shows the video overlay or a
 * cover. The tree runs from click listener to store provider to connector, whose builder,
 * buildShell, makes the shown content. Attach events seen through the controller's observers flip
 * m_isReset, and a posted redraw then makes the connector call buildShell again. Callbacks that
 * may come late check m_alive or a weak handler first. The constructor registers with the
 * controller and the destructor undoes this before the children are deleted.
 */
#include "vexo_video_plugin/api/player_widget.h"

#include "tulo/event_loop.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player.h"
#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/model/event_handler.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {

namespace ev = player_events;

WidgetConfigProvider::WidgetConfigProvider(std::shared_ptr<const LumbraPlayerConfig> config,
                                           std::shared_ptr<LumbraPlayerController> controller,
                                           QWidget* parent)
    : FillWidget(parent), m_config(std::move(config)), m_controller(std::move(controller)) {
  if (parent) setGeometry(parent->rect());
}

// Walks up the parent chain starting with the widget itself, so passing a provider returns that
// same provider.
WidgetConfigProvider* WidgetConfigProvider::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* provider = dynamic_cast<WidgetConfigProvider*>(w)) return provider;
  }
  return nullptr;
}

void WidgetConfigProvider::setConfig(std::shared_ptr<const LumbraPlayerConfig> config) {
  // Compares pointers, not contents: changing a configuration in place and passing the same object
  // again notifies nobody.
  if (config == m_config) return;
  m_config = std::move(config);
  notifyDependenciesChanged(this);
}

LumbraPlayer::LumbraPlayer(std::shared_ptr<LumbraPlayerController> controller,
                           std::shared_ptr<const LumbraPlayerConfig> config, QWidget* parent)
    : FillWidget(parent), m_controller(std::move(controller)), m_config(std::move(config)) {
  m_videoController = m_controller->controller();
  m_eventHandler = std::make_shared<EventHandler>(m_controller, this, m_config);
  m_controller->store().dispatch(InitAction{m_controller->videoSource(), std::nullopt});
  // Comes before addVideoObserver, so an event sent while this call runs does not reach the view's
  // own observer.
  m_controller->attachController(hashCode());
  const std::weak_ptr<bool> alive = m_alive;
  m_observer = makeVideoObserver([this, alive](const VideoStateEvent& event) {
    if (!alive.expired()) _onVideoStateEvent(event);
  });
  m_controller->addVideoObserver(m_observer);

  // Held weakly, so a click arriving after the handler is gone counts as not handled.
  std::weak_ptr<EventHandler> handler = m_eventHandler;
  auto* listener = new ClickNotificationListener(
      [handler](const ClickNotification& notification) {
        auto live = handler.lock();
        return live && live->handleNotification(notification);
      },
      this);
  auto* storeProvider = new VideoStoreProvider(m_controller->store(), listener);
  auto* container = new FillWidget(storeProvider);
  m_connector = new VideoStoreConnector<ShellState>(
      m_controller->store(), [](const VideoState& state) { return state.shellState; },
      [this](const ShellState&, QWidget* parent) { return buildShell(parent); }, container);
}

LumbraPlayer::~LumbraPlayer() {
  m_controller->removeVideoObserver(m_observer);
  m_controller->detachController(hashCode());
  m_eventHandler->unregisterEvent();
  // The overlay's components go while the controller is still held here.
  m_videoWidget = nullptr;
  m_provider = nullptr;
  m_connector = nullptr;
  // Deleted here and not by the QWidget base, which would do it only after m_controller and the
  // other members are destroyed.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QWidget* LumbraPlayer::buildShell(QWidget* parent) {
  // m_connector is still null if the connector builds from within its own constructor, so nothing
  // counts as shown then.
  QWidget* shown = m_connector ? m_connector->content() : nullptr;
  if (!m_isReset) {
    if (m_videoController && m_videoController->isDisposed())
      m_videoController = m_controller->controller();
    // Returning the widget already shown keeps the overlay and its state when only the shell state
    // has changed.
    if (m_provider && shown == m_provider) return m_provider;
    m_provider = new WidgetConfigProvider(m_config, m_controller, parent);
    m_videoWidget = new LumbraVideoWidget(m_config->outConfigs, m_controller, m_provider);
    return m_provider;
  }
  // While reset, a shown widget other than the provider is the cover from an earlier build and is
  // kept.
  if (shown && shown != m_provider) return shown;
  m_provider = nullptr;
  m_videoWidget = nullptr;
  QWidget* cover = m_config->cover ? m_config->cover() : nullptr;
  return cover ? cover : new QWidget(parent);
}

void LumbraPlayer::redraw() {
  if (m_connector) m_connector->rebuild();
}

// A view gives way or comes back only for a video that has been played and is not disposed; before
// that, attach events change nothing here.
bool LumbraPlayer::_canReset() const {
  return m_videoController && m_videoController->value().isPlayed &&
         !m_videoController->value().disposed;
}

void LumbraPlayer::_onVideoStateEvent(const VideoStateEvent& event) {
  if (event.name == ev::kOnDestroy) {
    // Nothing is redrawn at this point; the next build simply takes the video branch again.
    m_isReset = false;
    return;
  }
  if (event.name != ev::kOnAttach || !event.data) return;
  const Json* code = event.data->json(ev::kHashCode);
  if (!code || !code->is_number_integer()) return;
  const std::weak_ptr<bool> alive = m_alive;
  // With views A and B on one controller, B's attach code differs from A's hashCode, so A turns to
  // its cover. When A's own code arrives, A takes the video back.
  if (code->get<std::int64_t>() == hashCode()) {
    tulo::postTask(this, [this, alive] {
      // _canReset is asked again inside the task because the video may have been disposed since
      // the event.
      if (alive.expired() || !_canReset()) return;
      m_isReset = false;
      redraw();
    });
  } else if (_canReset()) {
    m_isReset = true;
    // Shown with the next drawing, which follows the current frame.
    tulo::postTask(this, [this, alive] {
      if (!alive.expired()) redraw();
    });
  }
}

void LumbraPlayer::setConfig(std::shared_ptr<const LumbraPlayerConfig> config) {
  if (config == m_config) return;
  m_config = std::move(config);
  m_controller->store().dispatch(InitAction{m_controller->videoSource(), std::nullopt});
  if (m_provider) m_provider->setConfig(m_config);
}

}  // namespace vexo
