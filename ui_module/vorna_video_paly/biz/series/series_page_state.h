#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The header of a series.
struct SeriesInfo {
  std::string seriesId;
  std::string seriesName;
  std::string source;
  std::int64_t fileNum = 0;
  std::string playProgress;
  std::string updateProgress;
  std::int64_t videoUpdatedAt = 0;  // ms since the epoch
  Json seriesNameHl = Json::object();
  std::string dirFid;
  std::string title;
  std::int64_t count = 0;
  std::string seriesCoverUrl;

  bool operator==(const SeriesInfo&) const = default;
};

// One video of a series or a folder list: the item's raw JSON, shared by
// every holder so that a written play position shows everywhere.
struct CloudVideoTabSeriesVideo {
  std::shared_ptr<Json> json = std::make_shared<Json>(Json::object());

  std::string fid() const;
  bool operator==(const CloudVideoTabSeriesVideo& other) const { return fid() == other.fid(); }
};

// One node of a series' tab tree; shared between the data service and the
// panel state.
struct CloudVideoSeriesTab {
  std::string tabId;
  std::vector<std::string> fids;
  bool selected = false;
  std::string name;
  std::optional<int> level;
  std::vector<std::shared_ptr<CloudVideoSeriesTab>> subTabs;
  std::vector<std::shared_ptr<CloudVideoTabSeriesVideo>> videos;
  bool hasSubTabs = false;
  std::optional<std::int64_t> minlShotAt;
  std::optional<std::int64_t> maxlShotAt;
  std::optional<Json> nameHL;
  std::weak_ptr<CloudVideoSeriesTab> parent;
  std::optional<Json> rawJson;
  bool fetchingSubTabs = false;
};

using SeriesTabList = std::vector<std::shared_ptr<CloudVideoSeriesTab>>;
using SeriesVideoList = std::vector<std::shared_ptr<CloudVideoTabSeriesVideo>>;

// The series page slice and the state of a series panel's own store.
struct CloudVideoSeriesPageState {
  std::optional<SeriesInfo> series;
  std::shared_ptr<CloudVideoTabSeriesVideo> playingVideo;
  SeriesTabList oneTabList;
  SeriesTabList twoTabList;
  SeriesTabList threeTabList;
  SeriesVideoList videoList;

  bool operator==(const CloudVideoSeriesPageState&) const = default;
};

// A whole new page state.
struct UpdateStateAction : Action {
  explicit UpdateStateAction(CloudVideoSeriesPageState state) : state(std::move(state)) {}
  CloudVideoSeriesPageState state;
};

// Marks the video as playing.
struct PlaySeriesVideoAction : Action {
  explicit PlaySeriesVideoAction(std::shared_ptr<CloudVideoTabSeriesVideo> video)
      : video(std::move(video)) {}
  std::shared_ptr<CloudVideoTabSeriesVideo> video;
};

CloudVideoSeriesPageState cloudVideoSeriesPageReducers(const CloudVideoSeriesPageState& state,
                                                       const Action& action);

// Opens (panel style, series panel) or closes (normal style) the series side
// panel.
Thunk controlSeriesPanel(bool show);

}  // namespace vorna

template <>
struct std::hash<vorna::CloudVideoTabSeriesVideo> {
  std::size_t operator()(const vorna::CloudVideoTabSeriesVideo& video) const {
    return std::hash<std::string>()(video.fid());
  }
};
