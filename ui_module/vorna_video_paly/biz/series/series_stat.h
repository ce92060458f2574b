/*
 * Names every event as a compile-time Stat of three strings and an EventId, so code that reports
 * one passes a constant instead of repeating its strings.
 */
#pragma once

#include "vorna_video_paly/stat/stat.h"

namespace vorna {

// The statistic events of the series panel, its tab pop-up and its entry.
struct SeriesStat {
  static constexpr Stat entryExpo{"series", "series", "set_panel", EventId::exposure};
  static constexpr Stat panelExpo{"series_display", "series", "display", EventId::exposure};
  static constexpr Stat tabClick{"series_tab_switch", "series", "tab_switch", EventId::click};
  // The click and exposure of the tab-list entry share the same three strings, and only the
  // EventId tells them apart. Renaming one without the other would split the pair.
  static constexpr Stat tabEntryClick{"series_select", "series", "select", EventId::click};
  static constexpr Stat tabEntryExpo{"series_select", "series", "select", EventId::exposure};
  static constexpr Stat tabPanelExpo{"series_select_panel", "series", "select_panel",
                                     EventId::exposure};
  static constexpr Stat guideBubbleExpo{"tip_collection", "series", "collection",
                                        EventId::exposure};
  static constexpr Stat openDirClick{"player_selectvideo_panel_file", "player",
                                     "selectvideo_panel_file", EventId::click};
  static constexpr Stat backTopClick{"series_topbutton", "series", "topbutton", EventId::click};
};

}  // namespace vorna
