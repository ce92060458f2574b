/*
 * Builds two pages that show an existing player through the same stack of nested widgets,
 * differing in layout and in who answers clicks. Clicks arrive at the listener at the bottom of
 * the stack: the full-screen page passes retries to its opener's handler, while the stand-alone
 * page uses a handler it owns. Both pages hold the handler weakly in the click callback, and both
 * delete their child widgets before their own members go.
 */
#include "vexo_video_plugin/component/page/vexo_full_screen.h"

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/player_widget.h"
#include "vexo_video_plugin/component/foundation/click_notification_listener.h"
#include "vexo_video_plugin/component/foundation/lumbra_player.h"
#include "vexo_video_plugin/model/event_handler.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {
namespace {

// Listener → store provider → configuration provider → overlay root, each
// filling the one before. Returns the overlay root.
LumbraVideoWidget* buildPlayerStack(QWidget* page, ClickNotificationListener::Handler handler,
                                    const std::shared_ptr<LumbraPlayerController>& controller,
                                    const std::shared_ptr<const LumbraPlayerConfig>& config,
                                    WidgetConfigList layout) {
  // The controller must not be null here, since its store is read at once.
  auto* listener = fillWith(page, new ClickNotificationListener(std::move(handler), nullptr));
  auto* store = fillWith(listener, new VideoStoreProvider(controller->store(), nullptr));
  auto* provider = fillWith(store, new WidgetConfigProvider(config, controller, nullptr));
  return new LumbraVideoWidget(std::move(layout), controller, provider);
}

}  // namespace

VEXOFullScreen::VEXOFullScreen(std::shared_ptr<LumbraPlayerController> controller,
                               std::shared_ptr<const LumbraPlayerConfig> config,
                               std::weak_ptr<EventHandler> opener, QWidget* parent)
    : FillWidget(parent), m_controller(std::move(controller)) {
  // Returns true for each notification, even when a retry finds the opener gone. The weak pointer
  // keeps this page from prolonging the opener's handler.
  auto handler = [opener](const ClickNotification& notification) {
    if (notification.kind != ClickNotification::Kind::retry) return true;
    if (auto live = opener.lock()) live->handleNotification(notification);
    return true;
  };
  m_videoWidget = buildPlayerStack(this, handler, m_controller, config, config->fullConfigs);
}

VEXOFullScreen::~VEXOFullScreen() {
  m_videoWidget = nullptr;
  // Qt would delete the children only in the base destructor, after m_controller is released;
  // deleting them here lets them go while it is still held. Only direct children are listed,
  // because each of them deletes its own descendants.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

PluginPage::PluginPage(std::shared_ptr<LumbraPlayerController> controller,
                       std::shared_ptr<const LumbraPlayerConfig> config, QWidget* parent)
    : FillWidget(parent), m_controller(std::move(controller)) {
  // Created before the stack, whose click callback takes a weak pointer to it. The constructor
  // does not wait for playback to start.
  m_eventHandler = std::make_shared<EventHandler>(m_controller, this, config);
  tulo::spawn(m_controller->startPlay());
  std::weak_ptr<EventHandler> handler = m_eventHandler;
  m_videoWidget = buildPlayerStack(
      this,
      [handler](const ClickNotification& notification) {
        // Returns false once the handler is gone; otherwise the handler's own answer is returned.
        auto live = handler.lock();
        return live && live->handleNotification(notification);
      },
      m_controller, config, _getNormalConfig());
}

PluginPage::~PluginPage() {
  m_videoWidget = nullptr;
  // As in the full-screen page, the children go first, here while the event handler is still alive
  // too.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

}  // namespace vexo
