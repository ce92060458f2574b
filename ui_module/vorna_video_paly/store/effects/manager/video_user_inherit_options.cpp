/*
 * Converts saved choices between structs and JSON and formats them as text. Reading is lenient: a
 * value of the wrong type becomes an absent field and does not fail the record. Writing puts null
 * for an absent field, which reads back as absent, so a record survives a round trip unchanged.
 */
#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"

#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

constexpr const char* kTitle = "title";
constexpr const char* kLanguage = "language";
constexpr const char* kResolution = "resolution";
constexpr const char* kAudioTrack = "audioTrack";
constexpr const char* kSubtitleTrack = "subtitleTrack";

std::optional<std::string> textAt(const Json& json, const char* key) {
  const Json& value = jsonField(json, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

Json textOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::optional<UserInheritTrackInfo> trackAt(const Json& json, const char* key) {
  const Json& value = jsonField(json, key);
  if (!value.is_object()) return std::nullopt;
  return UserInheritTrackInfo::fromJson(value);
}

Json trackOrNull(const std::optional<UserInheritTrackInfo>& track) {
  return track ? track->toJson() : Json(nullptr);
}

std::string trackText(const std::optional<UserInheritTrackInfo>& track) {
  return track ? track->toString() : "null";
}

}  // namespace

UserInheritTrackInfo UserInheritTrackInfo::fromJson(const Json& json) {
  // Positional initialisation: title comes first, as in the struct. Both are optional strings, so
  // swapping them would still compile.
  return UserInheritTrackInfo{textAt(json, kTitle), textAt(json, kLanguage)};
}

Json UserInheritTrackInfo::toJson() const {
  Json json = Json::object();
  json[kTitle] = textOrNull(title);
  json[kLanguage] = textOrNull(language);
  return json;
}

std::string UserInheritTrackInfo::toString() const {
  // The language precedes the title, the reverse of the field order: title "Main" with language
  // "en" gives "[en:Main]", and with no language "[null:Main]".
  return "[" + language.value_or("null") + ":" + title.value_or("null") + "]";
}

VideoUserInheritOptions VideoUserInheritOptions::fromJson(const Json& json) {
  // Follows the struct's field order; the two tracks share a type, so the compiler would not
  // notice them exchanged.
  return VideoUserInheritOptions{textAt(json, kResolution), trackAt(json, kAudioTrack),
                                 trackAt(json, kSubtitleTrack)};
}

Json VideoUserInheritOptions::toJson() const {
  Json json = Json::object();
  json[kResolution] = textOrNull(resolution);
  json[kAudioTrack] = trackOrNull(audioTrack);
  json[kSubtitleTrack] = trackOrNull(subtitleTrack);
  return json;
}

std::string VideoUserInheritOptions::toString() const {
  return "res:" + resolution.value_or("null") + " audio:" + trackText(audioTrack) +
         " subtitle:" + trackText(subtitleTrack);
}

}  // namespace vorna
