/*
 * Spells out two overlay layouts as literal node trees. A later sibling is drawn above an earlier
 * one, and a nested list becomes the children of its node.
 */
#include "vexo_video_plugin/component/extend/lumbra_widget_config.h"

namespace vexo {

namespace id = widget_ids;

// kGesture wraps kControlLock, which wraps the tool panel; kLock follows the panel there and so
// lies above it.
WidgetConfigList getFullScreenConfig() {
  return {
      {id::kPlayerWidget},
      {id::kBarrage},
      {id::kBottomExtend},
      {id::kGesture,
       {{id::kControlLock,
         {{id::kToolPanelWidget,
           {{id::kTopMask},
            {id::kBottomMask},
            {id::kFullBottomBar},
            {id::kFullTopBar},
            {id::kCenter},
            {id::kUnLock}}},
          {id::kLock}}}}},
      {id::kPercent},
      {id::kTopExtend},
      {id::kBrightness},
      {id::kLoadingInit},
      {id::kError},
      {id::kNet},
  };
}

// Here kBarrage follows kBottomExtend, the reverse of the full-screen order.
WidgetConfigList _getNormalConfig() {
  return {
      {id::kPlayerWidget},
      {id::kBottomExtend},
      {id::kBarrage},
      {id::kToolPanelWidget,
       {{id::kTopMask}, {id::kBottomMask}, {id::kMiniBottomBar}, {id::kTopBar}, {id::kCenter}}},
      {id::kPercent},
      {id::kTopExtend},
      {id::kLoadingInit},
      {id::kError},
      {id::kNet},
  };
}

}  // namespace vexo
