#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vexo {

class LumbraBaseWidget;

// Ids of the overlay components a layout names.
namespace widget_ids {
inline constexpr char kPlayerWidget[] = "widgetIdPlayerWidget";
inline constexpr char kMiniBottomBar[] = "widgetMiniBottomBar";
inline constexpr char kTopBar[] = "widgetTopBar";
inline constexpr char kToolPanelWidget[] = "widgetToolPanelWidget";
inline constexpr char kMore[] = "widgetMore";
inline constexpr char kTimer[] = "widgetTimer";
inline constexpr char kCenter[] = "widgetCenter";
inline constexpr char kError[] = "widgetError";
inline constexpr char kTopExtend[] = "widgetTopExtend";
inline constexpr char kFullTopBar[] = "widgetFullTopBar";
inline constexpr char kFullBottomBar[] = "widgetFullBottomBar";
inline constexpr char kTopMask[] = "widgetTopMask";
inline constexpr char kBottomMask[] = "widgetBottomMask";
inline constexpr char kBrightness[] = "widgetBrightness";
inline constexpr char kBottomExtend[] = "widgetBottomExtend";
inline constexpr char kGesture[] = "widgetGesture";
inline constexpr char kLoading[] = "widgetLoading";
inline constexpr char kLoadingInit[] = "widgetLoadingInit";
inline constexpr char kPercent[] = "widgetPercent";
inline constexpr char kBarrage[] = "widgetBarrage";
inline constexpr char kBarrageSetting[] = "widgetBarrageSetting";
inline constexpr char kLock[] = "widgetLock";
inline constexpr char kUnLock[] = "widgetUnLock";
inline constexpr char kControlLock[] = "widgetControlLock";
inline constexpr char kNet[] = "widgetNet";
}  // namespace widget_ids

// One node of an overlay layout: a component id, the component built for it
// (none until the layout is built) and the child nodes in drawing order.
// Plain data.
struct LumbraPlayerWidgetConfig {
  std::string widgetID;
  std::shared_ptr<LumbraBaseWidget> widget;
  std::vector<LumbraPlayerWidgetConfig> children;

  LumbraPlayerWidgetConfig(std::string id, std::vector<LumbraPlayerWidgetConfig> nodes = {})
      : widgetID(std::move(id)), children(std::move(nodes)) {}
};

using WidgetConfigList = std::vector<LumbraPlayerWidgetConfig>;

// The player component's full-screen layout; new nodes on every call.
WidgetConfigList getFullScreenConfig();
// The player component's own normal layout (the plugin page's); new nodes on
// every call.
WidgetConfigList _getNormalConfig();

}  // namespace vexo
