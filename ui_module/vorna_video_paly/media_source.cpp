/*
 * Turns a JSON map of launch arguments or of a host message into a MediaSource, and compares and
 * prints such sources. fromMap passes each key to a small reader that sets how strict the check
 * is: the text and flag readers throw on a wrong type, while anyText takes any JSON value. An
 * exception leaves fromMap before it returns, so callers never get a half-filled source. The
 * comparison covers only part of the fields, unlike the defaulted equality operator.
 */
#include "vorna_video_paly/media_source.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "vorna_video_paly/media_source_keys.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

constexpr std::string_view kTrue = "true";

// The entry under `key`; null (absent) when the map lacks it.
const Json& entry(const Json& map, std::string_view key) {
  // A static null gives the absent case something to refer to after the function returns.
  static const Json kAbsent;
  auto found = map.find(key);
  return found == map.end() ? kAbsent : *found;
}

std::optional<std::string> text(const Json& map, std::string_view key) {
  const Json& value = entry(map, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw MediaSourceError("media source key " + std::string(key) + " holds " + value.type_name() +
                           ", not a text");
  }
  return value.get<std::string>();
}

std::string textOr(const Json& map, std::string_view key, std::string_view fallback) {
  // The fallback replaces only a missing or null entry; an empty text stays empty, so a `position`
  // of "" does not become "0".
  return text(map, key).value_or(std::string(fallback));
}

// Only the text "true" is true; a missing key gives `fallback`.
bool flag(const Json& map, std::string_view key, bool fallback) {
  auto value = text(map, key);
  // The comparison is exact: for `playAuto` with fallback true, a missing key gives true, but "1"
  // or "True" gives false.
  return value ? *value == kTrue : fallback;
}

// Any JSON value in its text form (a number becomes its decimal text).
std::string anyText(const Json& map, std::string_view key) {
  const Json& value = entry(map, key);
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  // For example 42 becomes "42", and an object or array becomes its compact JSON text.
  return value.dump();
}

// A flag given as a JSON boolean counts as not "true"; any other type fails.
bool flagOrBoolean(const Json& map, std::string_view key, bool fallback) {
  const Json& value = entry(map, key);
  // Has to be tested before flag, whose text reader throws on a boolean.
  if (value.is_boolean()) return false;
  return flag(map, key, fallback);
}

std::string orNull(const std::optional<std::string>& value) {
  return value.value_or("null");
}

}  // namespace

std::string toString(VideoFromType type) {
  switch (type) {
    case VideoFromType::main:
      return "VideoFromType.main";
    case VideoFromType::seriesPanel:
      return "VideoFromType.seriesPanel";
    case VideoFromType::toolbarNext:
      return "VideoFromType.toolbarNext";
    case VideoFromType::nextDialogPlay:
      return "VideoFromType.nextDialogPlay";
  }
  // Reached only by a number outside the listed enumerators; a value of 7 gives "VideoFromType.7".
  return "VideoFromType." + std::to_string(static_cast<int>(type));
}

MediaSource MediaSource::fromMap(const Json& map, std::optional<bool> isAudio) {
  if (!map.is_object()) {
    throw MediaSourceError(std::string("media source map is ") + map.type_name() +
                           ", not an object");
  }
  MediaSource result;
  // With `isAudio` given, "action" is not read at all, so a wrong type under that key does not
  // throw. With neither, the default false stays.
  if (isAudio) {
    result.isAudio = *isAudio;
  } else if (auto action = text(map, media_source_keys::kAction)) {
    result.isAudio = *action == media_source_keys::kActionAudio;
  }
  result.playerId = text(map, media_source_keys::kPlayerId);
  result.type = text(map, media_source_keys::kType);
  result.subType = text(map, media_source_keys::kSubType);
  result.from = text(map, media_source_keys::kFrom);
  result.playAuto = flagOrBoolean(map, media_source_keys::kPlayAuto, true);
  result.fid = text(map, media_source_keys::kFid);
  result.filePath = text(map, media_source_keys::kFilePath);
  result.source = textOr(map, media_source_keys::kSource, "");
  result.cloudPos = flagOrBoolean(map, media_source_keys::kCloudPos, false);
  result.position = textOr(map, media_source_keys::kPosition, "0");
  result.sourceLang = text(map, media_source_keys::kSourceLang);
  result.translateLang = text(map, media_source_keys::kTranslateLang);
  result.audioMode = textOr(map, media_source_keys::kAudioMode, "normal");
  result.isSharePreview = flagOrBoolean(map, media_source_keys::kIsSharePreview, false);
  result.fidToken = textOr(map, media_source_keys::kFidToken, "");
  result.stoken = textOr(map, media_source_keys::kStoken, "");
  result.pwdId = textOr(map, media_source_keys::kPwdId, "");
  // The three ids may arrive as numbers or texts: 42 and "42" give the same id. A missing one
  // gives an empty text, not an absent value.
  result.seriesId = anyText(map, media_source_keys::kSeriesId);
  result.courseId = anyText(map, media_source_keys::kCourseId);
  result.noteId = anyText(map, media_source_keys::kNoteId);
  // fileName and videoFromType have no key in the map and keep their defaults, an empty text and
  // main.
  return result;
}

bool MediaSource::sameMediaSource(const MediaSource& other) const {
  // std::tie compares by reference without copying. Position, tokens, playAuto and the series,
  // course and note ids are left out, so the same file at another position is still the same
  // media. A field without value differs from an empty one.
  auto compared = [](const MediaSource& s) {
    return std::tie(s.isAudio, s.audioMode, s.type, s.subType, s.from, s.fid, s.source, s.filePath,
                    s.sourceLang, s.translateLang, s.isSharePreview, s.pwdId);
  };
  return compared(*this) == compared(other);
}

std::string MediaSource::toString() const {
  // The free toString is called with its namespace because this member hides the unqualified name.
  return orNull(fid) + " " + orNull(fileName) + " " + orNull(position) + " " + orNull(seriesId) +
         " " + vorna::toString(videoFromType);
}

}  // namespace vorna
