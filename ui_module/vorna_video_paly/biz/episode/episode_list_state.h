#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/store/action.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// One file of a folder's episode list. Two records are equal when their
// `fid` is.
struct CloudEpisodeFileInfo {
  std::string fid;
  std::string fileName;
  std::int64_t size = 0;
  std::int64_t duration = 0;  // milliseconds
  std::string bigThumbnail;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  std::int64_t taskUpdatedAt = 0;
  std::string filePath;
  Indirect<Json> rawJson = emptyJsonObject();

  // Lenient reads of a file object; "size" falls back to "total_size" and
  // "duration" (seconds) becomes milliseconds.
  static CloudEpisodeFileInfo fromJson(const Json& json);
  std::string toString() const;

  bool operator==(const CloudEpisodeFileInfo& other) const { return fid == other.fid; }
};

// The episode-list slice.
struct EpisodeListState {
  std::string curFid;
  std::vector<CloudEpisodeFileInfo> episodes;
  bool autoPlayEnabled = true;

  bool operator==(const EpisodeListState&) const = default;
};

// A new episode list; without an id the current one stays.
struct EpisodeUpdateListAction : Action {
  std::optional<std::string> fid;
  std::vector<CloudEpisodeFileInfo> episodes;

  static EpisodeListState reduce(const EpisodeListState& state,
                                 const EpisodeUpdateListAction& action) {
    EpisodeListState next = state;
    if (action.fid) next.curFid = *action.fid;
    next.episodes = action.episodes;
    next.autoPlayEnabled = true;
    return next;
  }
};

}  // namespace vorna

template <>
struct std::hash<vorna::CloudEpisodeFileInfo> {
  std::size_t operator()(const vorna::CloudEpisodeFileInfo& info) const {
    return std::hash<std::string>()(info.fid);
  }
};
