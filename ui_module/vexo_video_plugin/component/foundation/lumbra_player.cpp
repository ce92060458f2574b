/*
 * Turns a layout into live components and stacks their host widgets. All components are created
 * before the first is mounted, and hosts and components are kept in layout order.
 */
#include "vexo_video_plugin/component/foundation/lumbra_player.h"

#include <QPainter>

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

LumbraVideoWidget::LumbraVideoWidget(WidgetConfigList configs,
                                     std::shared_ptr<LumbraPlayerController> controller,
                                     QWidget* parent)
    : FillWidget(parent), m_configs(std::move(configs)), m_controller(std::move(controller)) {
  // Hosts take their parent's size when mounted, so the size must be set before the tree is built.
  if (parent) setGeometry(parent->rect());
  buildTree();
}

void LumbraVideoWidget::setConfigs(WidgetConfigList configs) {
  // Deleting a host disposes its component's state, before the components themselves are released.
  for (QWidget* host : m_hosts) delete host;
  m_hosts.clear();
  m_components.clear();
  m_configs = std::move(configs);
  buildTree();
}

void LumbraVideoWidget::buildTree() {
  for (auto& node : m_configs) m_components.push_back(initWidget(node, m_controller));
  for (const auto& component : m_components) {
    QWidget* host = component->mount(this);
    host->raise();
    m_hosts.push_back(host);
  }
}

void LumbraVideoWidget::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::black);
}

}  // namespace vexo
