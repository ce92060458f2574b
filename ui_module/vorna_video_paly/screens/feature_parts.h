#pragma once

#include <memory>
#include <span>
#include <string>

#include "vorna_video_paly/store/effects/manager/video_series_lists.h"
#include "vorna_video_paly/store/effects/player_toast.h"
#include "vorna_video_paly/widgets/video_paly/side_panel_pages.h"

namespace vorna {

// The features' parts of the side panel, one entry per SidePanelSlot.
std::span<const PartEntry<SidePanelSlot>> featureSidePanelParts();

// The player's short message on the window's toast, with the icon of `kind`.
void showFeatureToast(const std::string& text, PlayerToastKind kind);

// The video manager's series and folder lists over one series data service
// and one folder episode service (a new one for each that is null); the
// episode service is also one of the manager's observers.
std::shared_ptr<VideoSeriesLists> makeFeatureSeriesLists(
    std::shared_ptr<DataService> series, std::shared_ptr<BizEpisodeService> folder);

}  // namespace vorna
