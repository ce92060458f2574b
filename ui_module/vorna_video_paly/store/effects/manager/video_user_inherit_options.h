#pragma once

#include <optional>
#include <string>

#include "vorna_video_paly/utils/json_types.h"

// The choices saved per series or folder so that later videos of it start
// with them. Plain values, any thread.
namespace vorna {

// An audio or subtitle track the user chose; carried through loading and
// saving unchanged.
struct UserInheritTrackInfo {
  std::optional<std::string> title;
  std::optional<std::string> language;

  // Texts of "title" and "language"; other values count as absent.
  static UserInheritTrackInfo fromJson(const Json& json);
  // {"title", "language"}, null for an absent text.
  Json toJson() const;
  // "[" language ":" title "]".
  std::string toString() const;

  bool operator==(const UserInheritTrackInfo&) const = default;
};

// One saved choice: the resolution id and the two tracks.
struct VideoUserInheritOptions {
  std::optional<std::string> resolution;
  std::optional<UserInheritTrackInfo> audioTrack;
  std::optional<UserInheritTrackInfo> subtitleTrack;

  // A text "resolution"; the tracks from objects, absent otherwise.
  static VideoUserInheritOptions fromJson(const Json& json);
  // {"resolution", "audioTrack", "subtitleTrack"} in that order, null for
  // what is absent.
  Json toJson() const;
  // "res:" resolution " audio:" track " subtitle:" track.
  std::string toString() const;

  bool operator==(const VideoUserInheritOptions&) const = default;
};

}  // namespace vorna
