/*
 * Describes the player's events at compile time, in the form StatService::report takes. Each
 * constant gives the event name, then the area and spot that become `c` and `d` in the event data,
 * then the kind that picks the request. Nothing here runs or holds changing state, and the text
 * views refer to string literals, so a copied constant stays valid.
 */
#pragma once

#include <array>

#include "vorna_video_paly/stat/stat.h"

namespace vorna {

// The statistic events of the player's own controls.
struct PlayerStat {
  // The kind sends start and end through the custom request, where the event name travels beside
  // the fixed custom event id instead of being the first argument.
  static constexpr Stat playerStart{"player_start", "player", "start", EventId::custom19999};
  static constexpr Stat playerEnd{"player_end", "player", "end", EventId::custom19999};
  static constexpr Stat nextPart{"player_next_part", "player", "next_part", EventId::click};
  static constexpr Stat switchVideo{"player_selectvideo_panel_switch", "player",
                                    "selectvideo_panel_switch", EventId::click};
  static constexpr Stat exposSelectvideo{"player_selectvideo_panel", "player", "selectvideo_panel",
                                         EventId::exposure};
  static constexpr Stat selectvideo{"player_selectvideo", "player", "selectvideo", EventId::click};
  static constexpr Stat autoplay{"player_set_autoplay", "player", "set_autoplay", EventId::click};
  static constexpr Stat playerPip{"player_pip", "player", "pip", EventId::click};
  static constexpr Stat exposVideoSpeed{"player_speed_panel", "player", "speed_panel",
                                        EventId::exposure};
  static constexpr Stat videoSpeed{"player_speed", "player", "speed", EventId::click};
  static constexpr Stat clickVideoSpeed{"player_speed_panel_click", "player", "speed_panel_click",
                                        EventId::click};
  static constexpr Stat playerVolume{"player_volume", "player", "volume", EventId::click};
  static constexpr Stat exposQuality{"player_quality_panel", "player", "quality_panel",
                                     EventId::exposure};
  static constexpr Stat quality{"player_quality", "player", "quality", EventId::click};
  static constexpr Stat clickqQuality{"player_quality_panel_click", "player", "quality_panel_click",
                                      EventId::click};
  static constexpr Stat playerFullScreen{"player_full_screen", "player", "full_screen",
                                         EventId::click};
  // This event and the two below share `c` and `d`, so those keys cannot tell them apart. The
  // event name does, which is why the three names must stay different.
  static constexpr Stat clickDown{"function_download", "function", "download", EventId::click};
  static constexpr Stat startDown{"download_stat_start", "function", "download",
                                  EventId::custom19999};
  static constexpr Stat finishDown{"finish_download", "function", "download", EventId::custom19999};
};

}  // namespace vorna
