#pragma once

#include <vector>

#include "vexo_video_plugin/component/extend/old_base_extend_widget.h"

namespace vexo {

// The extension views placed below and above the overlay.
struct VideoExtendConfig {
  std::vector<PlayerExtendWidget> belowExtendConfigs;
  std::vector<PlayerExtendWidget> upExtendConfigs;
};

}  // namespace vexo
