/*
 * Turns player values into the forms their consumers need and derives new statistics records from
 * old ones. copyWidth starts from this record's fields, lays the given changes over them, and
 * leaves the two counters at their defaults.
 */
#include "vexo_video_plugin/api/player_models.h"

#include <fmt/format.h>

namespace vexo {
namespace {

template <class T>
void take(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

// Overload resolution prefers this non-template for Json fields. A JSON null counts as absent
// here, so copyWidth cannot reset such a field to null.
void take(Json& field, const std::optional<Json>& given) {
  if (given && !given->is_null()) field = *given;
}

}  // namespace

std::string speedText(double rate) {
  // A whole rate may be formatted as "2", which becomes "2.0"; "1.25" stays as it is. The letters
  // in the search keep exponent, inf and nan texts from getting a suffix.
  std::string text = fmt::format("{}", rate);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

Json ErrorInfo::toJson() const {
  const char* name = type == ErrorType::net ? "net" : type == ErrorType::player ? "player" : "vps";
  return Json{{"type", name}, {"code", code ? Json(*code) : Json(nullptr)}};
}

StatInfo StatInfo::copyWidth() const {
  return copyWidth(Changes{});
}

StatInfo StatInfo::copyWidth(const Changes& changes) const {
  StatInfo next;
  next.duration = duration;
  next.startPos = startPos;
  next.playTime = playTime;
  next.loop = loop;
  next.autoPlay = autoPlay;
  next.result = result;
  next.code = code;
  next.lastProgressTime = lastProgressTime;
  next.loadStartTime = loadStartTime;
  next.complete = complete;
  next.screen = screen;
  next.width = width;
  next.height = height;
  take(next.autoPlay, changes.autoPlay);
  take(next.code, changes.code);
  take(next.complete, changes.complete);
  take(next.duration, changes.duration);
  take(next.height, changes.height);
  take(next.lastProgressTime, changes.lastProgressTime);
  take(next.loadStartTime, changes.loadStartTime);
  take(next.loop, changes.loop);
  take(next.playTime, changes.playTime);
  take(next.result, changes.result);
  take(next.screen, changes.screen);
  take(next.startPos, changes.startPos);
  take(next.width, changes.width);
  // Changes has no entry for these three, so they are copied last, unconditionally.
  next.currentScene = currentScene;
  next.lastPlayTime = lastPlayTime;
  next.playTimeSceneMap = playTimeSceneMap;
  return next;
}

}  // namespace vexo
