#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"

namespace vexo {

// The show-and-hide group of the built-in layouts: a tap on the player shows
// or hides all its children together, and they hide again by themselves 5 s
// after being shown. The children fade over 400 ms and take no input while
// hidden; the panel itself takes taps over the whole player either way.
// Engine thread.
class VEXOMiniToolPanelWidget : public LumbraBaseWidget {
 public:
  static constexpr std::chrono::seconds kHideAfter{5};

  VEXOMiniToolPanelWidget() : LumbraBaseWidget(true, "VEXOMiniToolPanelWidget") {}

  // The more menu hides (or shows again) the listed children.
  void subWidgetWillShow(LumbraBaseWidget& child, const std::vector<std::string>& ids) override;
  void subWidgetWillHidden(LumbraBaseWidget& child, const std::vector<std::string>& ids) override;

  // Whether the panel's children are hidden (the panel-hidden flag).
  bool panelHidden() const;

 protected:
  std::unique_ptr<LumbraBaseWidgetState> createState() override;
};

}  // namespace vexo
