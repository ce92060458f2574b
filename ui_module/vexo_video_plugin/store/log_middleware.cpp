/*
 * Keeps the play statistics of a player's store and reports them as maps of text to an observer.
 * The middleware picks out each StatAction, finds the step for its event name in a table and lets
 * that step edit the record in place. Only then does the action go on to the reducer, so a destroy
 * event is reported before the reducer resets the record. Playing time accumulates from the gaps
 * between progress events, and is also divided among named scenes.
 */
#include "vexo_video_plugin/store/log_middleware.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tulo/clock.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/channel/channel_names.h"
#include "vexo_video_plugin/store/middleware.h"

namespace vexo {
namespace {

namespace ev = player_events;

constexpr std::int64_t kOneDay = 86'400'000;

// What one statistics step works on.
struct StatContext {
  // Holds references into the store and the action, so it must not outlive the one step it is made
  // for.
  VideoState& state;
  const StatAction& action;
  std::int64_t now;
  VideoStatObserver* observer;

  StatInfo& record() { return state.statInfo; }
  const Json* data(const char* key) const {
    const auto& data = action.videoStateEvent.data;
    return data ? data->json(key) : nullptr;
  }
};

std::int64_t wallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             tulo::clock().wallNow().time_since_epoch())
      .count();
}

// A real number as text, always with a fractional part ("64.0", "1.5").
std::string realText(double value) {
  // The magnitude limit keeps the cast within the range of a 64-bit integer.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return fmt::format("{}.0", static_cast<std::int64_t>(value));
  return fmt::format("{}", value);
}

// A record value as text: texts as they are, numbers in decimal; `fallback`
// for null.
Json textOf(const Json& value, Json fallback) {
  // A string is returned as it is because dump would put quotes around it; the number 42 becomes
  // "42".
  if (value.is_null()) return fallback;
  if (value.is_string()) return value;
  return Json(value.dump());
}

// Credits the current scene with the time played since it began. With lastPlayTime 4000 and
// playTime 9000 it gains 5000; with no lastPlayTime yet, its entry becomes the whole playTime.
// Must run before currentScene changes, or the time goes to the wrong scene.
void bookSceneTime(StatInfo& record) {
  std::int64_t& entry = record.playTimeSceneMap[record.currentScene];
  if (record.lastPlayTime.is_number_integer()) {
    entry += record.playTime - record.lastPlayTime.get<std::int64_t>();
  } else {
    entry = record.playTime;
  }
}

Json sceneMapJson(const StatInfo& record) {
  Json map = Json::object();
  for (const auto& [scene, time] : record.playTimeSceneMap) map[scene] = time;
  return map;
}

// Refreshes the record from the source and player value, then reports the start. It dereferences
// videoSource unchecked, relying on the test in onVideoEvent.
void startStep(StatContext& c) {
  const auto& value = c.action.playerValue;
  const bool hasSize = value && value->size;
  StatInfo::Changes changes{
      .autoPlay = c.state.videoSource->autoPlay ? 1 : 0,
      .height = Json(hasSize ? realText(value->size->height) : ""),
      .screen = Json(value && value->fullScreen ? "1" : "2"),
      .startPos = std::int64_t{c.state.videoSource->startPosition} * 1000,
      .width = Json(hasSize ? realText(value->size->width) : ""),
  };
  // Set only when known, so the change list otherwise leaves duration out.
  if (value && value->duration) changes.duration = Json(value->duration->count());
  // The record is replaced before the map is built, because the map reads the new values from it.
  c.state.statInfo = c.record().copyWidth(changes);
  const StatInfo& r = c.record();
  const std::int64_t loadStart =
      r.loadStartTime.is_number_integer() ? r.loadStartTime.get<std::int64_t>() : 0;
  Json map = {
      {"result", textOf(r.result, "0")},
      {"auto", std::to_string(r.autoPlay)},
      {"play_pos", std::to_string(r.startPos)},
      {"code", textOf(r.code, "-1")},
      {"load_time", std::to_string(c.now - loadStart)},
      {"video_dur", textOf(r.duration, nullptr)},
      {"video_width", textOf(r.width, "")},
      {"video_height", textOf(r.height, "")},
      {"scr", textOf(r.screen, "2")},
  };
  if (c.observer) c.observer->onStartStat(map);
}

// Books the last scene's time and reports the stop. Without a recorded duration and one in the
// event's player value, it neither books nor reports anything.
void stopStep(StatContext& c) {
  StatInfo& r = c.record();
  const auto& value = c.action.playerValue;
  if (r.duration.is_null() || !value || !value->duration) return;
  bookSceneTime(r);
  debugPrint("continue " + sceneMapJson(r).dump());
  const std::int64_t duration = r.duration.is_number_integer() ? r.duration.get<std::int64_t>() : 0;
  const bool completed = r.complete == "1";
  Json map = {
      {"auto", std::to_string(r.autoPlay)},
      {"play_pos", std::to_string(r.currentPos)},
      {"video_dur", textOf(r.duration, nullptr)},
      {"play_tm", std::to_string(r.playTime <= kOneDay ? r.playTime : duration)},
      {"loop", std::to_string(r.loop)},
      {"list_play_tm", "0"},
      {"start_time", textOf(r.loadStartTime, "0")},
      {"complete", textOf(r.complete, "0")},
      {"video_width", textOf(r.width, "")},
      {"video_height", textOf(r.height, "")},
      {"scr", textOf(r.screen, "2")},
      {"result", completed         ? "0"
                 : r.result == "1" ? "2"
                                   : "1"},
  };
  if (c.observer) c.observer->onStopStat(map);
}

// Sets the result and code first, since startStep copies both into the start map.
void onInit(StatContext& c) {
  c.record().result = "1";
  c.record().code = "-2";
  startStep(c);
}

// The error's own code wins; without one, the error type picks 100, 101 or 199. An event with no
// error record gives -1.
void onError(StatContext& c) {
  std::string code = "-1";
  if (const auto& error = c.action.errorInfo) {
    if (error->code) {
      code = std::to_string(*error->code);
    } else {
      code = error->type == ErrorType::net ? "100" : error->type == ErrorType::vps ? "101" : "199";
    }
  }
  c.state.statInfo = c.record().copyWidth({.code = Json(code), .result = Json("0")});
  startStep(c);
}

// Starts from a blank record, dropping play time, loops and the completion mark. The load start is
// this step's own time, so the start map shows a load_time of 0.
void onReplay(StatContext& c) {
  StatInfo fresh;
  fresh.loadStartTime = c.now;
  c.state.statInfo = fresh;
  onInit(c);
}

void onProgressUpdate(StatContext& c) {
  StatInfo& r = c.record();
  // A zero lastProgressTime means no stretch is running, so the first update only sets the mark.
  // Updates at 1000 and 1500 add 500.
  if (r.lastProgressTime != 0) r.playTime += c.now - r.lastProgressTime;
  r.lastProgressTime = c.now;
  const Json* position = c.data(ev::kPosition);
  r.currentPos = position && position->is_number() ? position->get<std::int64_t>() : 0;
}

void onPause(StatContext& c) {
  StatInfo& r = c.record();
  debugPrint("video-stat before pause " + std::to_string(r.playTime));
  // Adds the part since the last progress event: after an update at 1500, a pause at 1800 adds
  // 300. Zeroing the mark below keeps the paused time out of the next update's sum.
  if (r.lastProgressTime != 0) r.playTime += c.now - r.lastProgressTime;
  debugPrint("video-stat after pause " + std::to_string(r.playTime));
  r.lastProgressTime = 0;
}

void onComplete(StatContext& c) {
  // Set before stopStep, which derives the map's result and complete entries from it, and read
  // later by onDestroy to avoid a second stop report.
  c.record().complete = "1";
  stopStep(c);
}

void onDestroy(StatContext& c) {
  // The stop was taken at completion.
  if (c.record().complete != "1") stopStep(c);
}

void onContinue(StatContext& c) {
  StatInfo& r = c.record();
  const Json* given = c.data(ev::kScene);
  const std::string scene = given && given->is_string() ? given->get<std::string>() : "";
  debugPrint("continue _handleContinue " + scene);
  // The same scene again changes nothing. On a change the old scene is booked first, then the
  // current playTime becomes the new scene's starting point. A missing or non-text scene counts as
  // the empty name.
  if (scene != r.currentScene) {
    bookSceneTime(r);
    r.currentScene = scene;
    r.lastPlayTime = r.playTime;
  }
  debugPrint("continue _handleContinu " + sceneMapJson(r).dump());
}

void onPanelClick(StatContext& c) {
  const Json* result = c.data(ev::kResult);
  Json map = {{"play_pos", std::to_string(c.record().currentPos)},
              {"result", result ? textOf(*result, nullptr) : Json(nullptr)}};
  if (c.observer) c.observer->onClickStat(map);
}

void onStat(StatContext& c) {
  Json map = Json::object();
  if (const Json* values = c.data(ev::kValues); values && values->is_object()) {
    for (const auto& [key, value] : values->items()) map[key] = textOf(value, "");
  }
  if (c.observer) c.observer->onPerformanceStat(map);
}

using Step = void (*)(StatContext&);

// The keys are views that own no text, so a name added here must have static storage.
const std::unordered_map<std::string_view, Step>& steps() {
  static const std::unordered_map<std::string_view, Step> table = {
      {ev::kOnStartLoading, [](StatContext& c) { c.record().loadStartTime = c.now; }},
      {ev::kOnInit, &onInit},
      {ev::kOnError, &onError},
      {ev::kOnReplay, &onReplay},
      {ev::kOnProgressUpdate, &onProgressUpdate},
      {ev::kOnPause, &onPause},
      {ev::kOnComplete, &onComplete},
      {ev::kOnDestroy, &onDestroy},
      {ev::kOnEnterFullScreen, [](StatContext& c) { c.record().screen = "1"; }},
      {ev::kOnExitFullScreen, [](StatContext& c) { c.record().screen = "2"; }},
      {ev::kOnLoop, [](StatContext& c) { c.record().loop += 1; }},
      {ev::kOnContinue, &onContinue},
      {ev::kOnPanelClick, &onPanelClick},
      {ev::kOnStat, &onStat},
  };
  return table;
}

void onVideoEvent(VideoStore& store, const StatAction& action) {
  VideoState& state = store.mutableState();
  // Without a source (a failure reported before the first InitAction) there is
  // nothing to keep statistics of.
  if (!state.videoSource) return;
  // An event name without a step leaves the record untouched; the action still reaches the
  // reducer.
  const auto it = steps().find(action.videoStateEvent.name);
  if (it == steps().end()) return;
  VideoStatObserver* observer = nullptr;
  if (const auto& data = action.videoStateEvent.data) {
    // The raw pointer is borrowed from the event's data, which the action keeps for the length of
    // this call. Steps accept null: the record is still kept, only the report is skipped.
    if (const auto* held = data->get<std::shared_ptr<VideoStatObserver>>(ev::kStatObserver))
      observer = held->get();
  }
  StatContext context{state, action, wallNowMs(), observer};
  it->second(context);
}

}  // namespace

VideoStore::Middleware buildLogMiddleware() {
  return [](VideoStore& store, const VideoAction& action, const VideoStore::Next& next) {
    if (const auto* stat = std::get_if<StatAction>(&action)) onVideoEvent(store, *stat);
    next(action);
  };
}

std::vector<VideoStore::Middleware> buildMiddleware() {
  return {buildLogMiddleware()};
}

}  // namespace vexo
