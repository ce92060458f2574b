#pragma once

#include "vorna_video_paly/stat/stat.h"

namespace vorna {

// The statistic events of the settings entry and panel.
struct SettingStat {
  static constexpr Stat entryExpo{"set", "function", "display", EventId::exposure};
  static constexpr Stat panelExpo{"set_panel", "function", "set_panel", EventId::exposure};
  static constexpr Stat panelClick{"player_autoplay", "player", "autoplay", EventId::click};
};

}  // namespace vorna
