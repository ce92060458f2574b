#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/utils/json_types.h"

class QDateTime;

namespace vorna {

struct FileInfo;

// The header of a series.
struct SeriesInfo {
  std::string seriesId;
  std::string seriesName;
  std::string source;
  std::int64_t fileNum = 0;
  std::string playProgress;
  std::string updateProgress;
  std::int64_t videoUpdatedAt = 0;  // ms since the epoch
  Indirect<Json> seriesNameHl = emptyJsonObject();
  std::string dirFid;
  std::string title;
  std::int64_t count = 0;
  std::string seriesCoverUrl;

  // Strings, integers and the highlight map read leniently; `title` and
  // `count` copy the name and the file count.
  static SeriesInfo fromJson(const Json& json);
  // Only the name and the update time of the file record.
  static SeriesInfo fromFileInfo(const FileInfo& file);
  // The drive's root folder, updated now.
  static SeriesInfo root();
  Json toJson() const;
  // Whether the series comes from one of the configured backup sources.
  bool isBackupSrc() const;

  bool operator==(const SeriesInfo&) const = default;
};

// The backup sources of the remote configuration, read at first use and kept
// for the process.
class SeriesCMS {
 public:
  static const std::vector<std::string>& backupSrcList();
  // Forgets the kept list so that the next use reads the configuration again.
  static void resetForTesting();
};

// A millisecond time since the epoch as a local date-time.
QDateTime date(std::int64_t millis);

// One video of a series or a folder list: the item's raw JSON, shared by
// every holder so that a written play position shows everywhere.
struct CloudVideoTabSeriesVideo {
  std::shared_ptr<Json> json = sharedEmptyJsonObject();

  static std::shared_ptr<CloudVideoTabSeriesVideo> fromJson(Json json);

  std::string fid() const;
  std::string fileName() const;
  std::int64_t duration() const;  // seconds
  JsonMap lastPlayInfo() const;
  std::int64_t lastPlayPos() const;  // seconds
  // Clamped to 0..duration and stored as "time" of "last_play_info" (made
  // when the item has none), so every holder of the item sees it.
  void setLastPlayPos(std::int64_t seconds);
  std::int64_t lShotAt() const;
  double playPercent() const;
  std::string hlName() const;
  std::int64_t videoWidth() const;
  std::int64_t videoHeight() const;
  std::int64_t videoRotate() const;
  bool isVerticalVideo() const;
  std::string videoMaxResolution() const;
  std::string preview_url() const;
  // "name:fid".
  std::string toString() const;
  bool operator==(const CloudVideoTabSeriesVideo& other) const { return fid() == other.fid(); }
};

// One node of a series' tab tree; shared between the data service and the
// panel state. Tabs live in shared pointers (their chain of parents is
// walked through them).
struct CloudVideoSeriesTab : std::enable_shared_from_this<CloudVideoSeriesTab> {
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
  std::optional<Indirect<Json>> nameHL;
  std::weak_ptr<CloudVideoSeriesTab> parent;
  // The object the tab was read from, shared with the requests that send it.
  std::shared_ptr<Json> rawJson;
  bool fetchingSubTabs = false;

  // A tab and its sub-tabs (each with `parent` set to it).
  static std::shared_ptr<CloudVideoSeriesTab> fromJson(const Json& json);

  // "tabId-name", or "level:name" without a tab id.
  std::string uniqueKey() const;
  // This tab, its parent, ... up to a top-level tab.
  std::vector<std::shared_ptr<CloudVideoSeriesTab>> parentTabChain();
  // The names from the top-level ancestor down to this tab, "/"-joined.
  std::string tabPath();
  std::string toString() const;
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

  // What copyWith replaces; an absent field keeps the old one.
  struct Changes {
    std::optional<std::optional<SeriesInfo>> series{};
    std::optional<std::shared_ptr<CloudVideoTabSeriesVideo>> playingVideo{};
    std::optional<SeriesTabList> oneTabList{};
    std::optional<SeriesTabList> twoTabList{};
    std::optional<SeriesTabList> threeTabList{};
    std::optional<SeriesVideoList> videoList{};
  };

  // No series, nothing playing, empty lists.
  static CloudVideoSeriesPageState initialState() { return {}; }
  CloudVideoSeriesPageState copyWith(const Changes& changes) const;

  // The first selected tab of each level, or nullptr.
  std::shared_ptr<CloudVideoSeriesTab> oneSelectTab() const;
  std::shared_ptr<CloudVideoSeriesTab> twoSelectTab() const;
  std::shared_ptr<CloudVideoSeriesTab> threeSelectTab() const;
  // The deepest of the three that exists, or nullptr.
  std::shared_ptr<CloudVideoSeriesTab> selectTab() const;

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
