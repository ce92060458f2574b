#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "vorna_video_paly/store/video_from_type.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// fromMap met a value of the wrong JSON type; the message that carried it is
// not acted on.
class MediaSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the player window is to play: a file of the user's cloud drive, a video
// previewed from a share link or a local file, with the business ids that go
// into statistics and the ids of its series, course and note. A text field
// without value (std::nullopt) differs from an empty text. Plain value; the
// desktop channel and the video and audio managers each keep their own copy.
struct MediaSource {
  std::optional<std::string> playerId;
  bool isAudio = false;
  std::optional<std::string> type;
  std::optional<std::string> subType;
  std::optional<std::string> from;
  bool playAuto = true;
  std::optional<std::string> fid;
  std::optional<std::string> filePath;
  std::optional<std::string> fileName = std::string();
  std::optional<std::string> source = std::string();
  bool cloudPos = false;
  std::optional<std::string> position = std::string("0");
  std::optional<std::string> sourceLang;
  std::optional<std::string> translateLang;
  std::optional<std::string> audioMode = std::string("normal");
  bool isSharePreview = false;
  std::optional<std::string> fidToken = std::string();
  std::optional<std::string> stoken = std::string();
  std::optional<std::string> pwdId = std::string();
  std::optional<std::string> seriesId = std::string();
  std::optional<std::string> courseId = std::string();
  std::optional<std::string> noteId = std::string();
  VideoFromType videoFromType = VideoFromType::main;

  // Builds a source from a map of the launch arguments or of a host message.
  // `isAudio` given wins over the map's "action". Throws MediaSourceError when
  // `map` is not an object or a key other than "seriesId", "course_id" and
  // "noteId" holds something else than a text (null counts as absent).
  static MediaSource fromMap(const Json& map, std::optional<bool> isAudio = std::nullopt);

  // Whether `other` names the same media: the compared fields are isAudio,
  // audioMode, type, subType, from, fid, source, filePath, sourceLang,
  // translateLang, isSharePreview and pwdId.
  bool sameMediaSource(const MediaSource& other) const;

  // A non-empty filePath.
  bool isLocalVideo() const { return filePath && !filePath->empty(); }

  // fid, fileName, position, seriesId and videoFromType joined by one blank;
  // a field without value gives "null".
  std::string toString() const;

  bool operator==(const MediaSource&) const = default;
};

}  // namespace vorna
