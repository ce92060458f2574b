#pragma once

#include <memory>
#include <vector>

#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"
#include "vexo_video_plugin/component/foundation/fill_widget.h"

namespace vexo {

class LumbraBaseWidget;
class LumbraPlayerController;

// The overlay root: builds the components of a layout for a player and
// stacks them, in layout order, over an opaque black background. It must be
// placed under the player view's configuration provider when it is made.
// Engine thread.
class LumbraVideoWidget : public FillWidget {
 public:
  LumbraVideoWidget(WidgetConfigList configs, std::shared_ptr<LumbraPlayerController> controller,
                    QWidget* parent);

  // Drops the components and builds the tree again from `configs`.
  void setConfigs(WidgetConfigList configs);
  const std::vector<std::shared_ptr<LumbraBaseWidget>>& components() const { return m_components; }
  const WidgetConfigList& configs() const { return m_configs; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildTree();

  WidgetConfigList m_configs;
  std::shared_ptr<LumbraPlayerController> m_controller;
  std::vector<std::shared_ptr<LumbraBaseWidget>> m_components;
  std::vector<QWidget*> m_hosts;
};

}  // namespace vexo
