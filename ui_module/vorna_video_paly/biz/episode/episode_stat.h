#pragma once

#include "vorna_video_paly/stat/stat.h"

namespace vorna {

// The statistic events of the next-episode alert and of the automatic next
// episode.
struct EpisodeStat {
  static constexpr Stat exposureAutoPlayAlert{"tvplay_auto", "function", "tvplay_auto",
                                              EventId::exposure};
  static constexpr Stat clickQuickSwitch{"tvplay_bottom_change", "function", "tvplay_bottom_change",
                                         EventId::click};
  static constexpr Stat autoPlaySuccess{"player_autoplay_results", "player", "autoplay_result",
                                        EventId::custom19999};
};

}  // namespace vorna
