#pragma once

#include <QColor>
#include <functional>
#include <map>

#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_source.h"
#include "vexo_video_plugin/component/extend/component_config.h"
#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"

class QWidget;

namespace vexo {

class LumbraPlayerController;

// The default view of a completed video (component/extend/state_views).
QWidget* buildDefaultCompleteWidget(LumbraPlayerController* controller);

// How a player view is dressed: background colours, the cover shown once
// another view took the video, the overlay layouts in normal and full-screen
// mode, the per-state views and the title flags of the full-screen bars.
// Set the fields after construction. A plain value type.
struct LumbraPlayerConfig {
  explicit LumbraPlayerConfig(WidgetConfigList normalLayout = {})
      : outConfigs(std::move(normalLayout)) {}

  QColor color = QColor(Qt::black);
  QColor fullBgColor = QColor(Qt::black);
  std::map<PlayerState, PlayerStateWidgetConfig> stateWidgetConfigs = {
      {PlayerState::completed, {&buildDefaultCompleteWidget, ScreenType::all}}};
  // Builds a new cover widget; none by default.
  std::function<QWidget*()> cover;
  PanelType panelType = PanelType::noPanel;
  WidgetConfigList outConfigs;
  WidgetConfigList fullConfigs = getFullScreenConfig();
  bool showFullVerticalTitle = true;
  bool showFullLandscapeTitle = true;
};

}  // namespace vexo
