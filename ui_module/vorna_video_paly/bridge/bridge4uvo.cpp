/*
 * Turns typed calls into host requests: a method picks an event name and packs its arguments into
 * a map with mapOf(). Statistics, log lines and player events go through send(), which drops the
 * reply and with it any error text. Main-window asks go through evokeMainWindow(), whose task the
 * caller can await. openAIProtocol() first runs _cancelPin(), which calls the function held in the
 * pinCancel() slot, so installCancelPin() has to come before it for the pin to be released.
 */
#include "vorna_video_paly/bridge/bridge4uvo.h"

#include <array>
#include <functional>
#include <utility>

#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

namespace lines = bridge_keys::lines;

// Event ids of "fact.others" that get a console line.
constexpr std::array<std::string_view, 3> kLoggedOthers = {"12002", "12003", "12009"};

// A map of the given pairs, in the order given.
JsonMap mapOf(std::initializer_list<std::pair<std::string_view, Json>> entries) {
  // Elements of an initializer_list are const, so each value is copied here even when the caller
  // moved it into the list.
  JsonMap map;
  for (const auto& [key, value] : entries) map.emplace(std::string(key), Json(value));
  return map;
}

// Sends without waiting; the reply is dropped.
void send(std::string_view event, JsonMap data) {
  (void)bridge().invoke(event, std::move(data));
}

// The reply's data is ignored, but an error reply still throws BridgeError out of this task. All
// main-window asks share this one event name; the kName entry in data tells them apart.
QCoro::Task<> evokeMainWindow(JsonMap data) {
  co_await bridge().invoke(bridge_keys::req::kEvokeMainWindow, std::move(data));
}

// Function-local, so it exists at first use whatever the order of static initialisation; empty
// until installCancelPin() fills it.
std::function<QCoro::Task<>()>& pinCancel() {
  static std::function<QCoro::Task<>()> held;
  return held;
}

// The ask is sent only once the pin canceller has finished; if that throws, the ask is not sent.
// Of the main-window asks, only openAIProtocol() takes this route.
QCoro::Task<> evokeAfterCancelPin(Bridge4uvo* self, JsonMap data) {
  co_await self->_cancelPin();
  co_await evokeMainWindow(std::move(data));
}

[[maybe_unused]] const bool kBridgeSlots = internal::registerSlotProbes({
    {"cancelPin", [] { return static_cast<bool>(pinCancel()); }},
});

}  // namespace

void Bridge4uvo::event(std::string arg1, std::optional<JsonMap> data) {
  send(bridge_keys::req::kEvent,
       mapOf({{bridge_keys::req::kArg1, std::move(arg1)},
              {bridge_keys::req::kData, data ? Json(std::move(*data)) : Json()}}));
}

void Bridge4uvo::click(std::string arg1, JsonMap data) {
  // Logged before arg1 is moved into the request; exposure(), ulog() and openWindow() keep the
  // same order.
  VnConsole::info(std::string(lines::kClick) + arg1, lines::kStatTag);
  send(bridge_keys::req::kClick, mapOf({{bridge_keys::req::kArg1, std::move(arg1)},
                                        {bridge_keys::req::kData, std::move(data)}}));
}

void Bridge4uvo::exposure(std::string arg1, JsonMap data) {
  VnConsole::info(std::string(lines::kExposure) + arg1, lines::kStatTag);
  send(bridge_keys::req::kExposure, mapOf({{bridge_keys::req::kArg1, std::move(arg1)},
                                           {bridge_keys::req::kData, std::move(data)}}));
}

// The list decides only about the console line, not about sending: id "12002" with arg1 "x" logs
// "12002 x" and is sent, while "12004" is sent without a line.
void Bridge4uvo::others(std::string eventId, std::string arg1, JsonMap data) {
  if (std::find(kLoggedOthers.begin(), kLoggedOthers.end(), eventId) != kLoggedOthers.end()) {
    VnConsole::info(eventId + " " + arg1, lines::kLoadingTag);
  }
  send(bridge_keys::req::kOthers, mapOf({{bridge_keys::req::kEventId, std::move(eventId)},
                                         {bridge_keys::req::kArg1, std::move(arg1)},
                                         {bridge_keys::req::kData, std::move(data)}}));
}

// The parameters are nested under the kData key of the request's data, whereas onPlayerEvent()
// sends its params as the data itself.
void Bridge4uvo::baseParams(JsonMap params) {
  send(bridge_keys::req::kBaseParams, mapOf({{bridge_keys::req::kData, std::move(params)}}));
}

void Bridge4uvo::pageview(std::string pageName, JsonMap data) {
  send(bridge_keys::req::kPageview, mapOf({{bridge_keys::req::kPageName, std::move(pageName)},
                                           {bridge_keys::req::kData, std::move(data)}}));
}

void Bridge4uvo::onPlayerEvent(std::string_view playerEvent, JsonMap params) {
  // The map's transparent comparator allows a lookup by string_view without building a string.
  // "onInit" is sent as "player.onPrepared"; a name outside the table, or one mapped to an empty
  // text, ends here.
  const auto& names = playerEventNames();
  auto found = names.find(playerEvent);
  if (found == names.end() || found->second.empty()) return;
  send(found->second, std::move(params));
}

void Bridge4uvo::ulog(std::string text) {
  VnConsole::info(std::string(lines::kUlog) + text);
  send(bridge_keys::req::kUlog, mapOf({{bridge_keys::req::kData, std::move(text)},
                                       {bridge_keys::req::kLevel, bridge_keys::req::kLevelInfo}}));
}

// Hands on the bridge's own task: the request is already sent on return, and an error reply is
// thrown when the task is awaited.
QCoro::Task<Json> Bridge4uvo::getAppPath() {
  return bridge().invoke(bridge_keys::req::kGetAppPath,
                         mapOf({{bridge_keys::req::kDirName, bridge_keys::req::kAppData}}));
}

QCoro::Task<Json> Bridge4uvo::getCookies() {
  return bridge().invoke(bridge_keys::req::kCookies);
}

QCoro::Task<Json> Bridge4uvo::getUserInfo() {
  co_return co_await bridge().invoke(bridge_keys::req::kGetUserInfo);
}

void Bridge4uvo::addCrashExtraParameter(std::string key, std::string value) {
  send(bridge_keys::req::kAddCrashExtraParameter,
       mapOf({{bridge_keys::req::kKey, std::move(key)},
              {bridge_keys::req::kValue, std::move(value)}}));
}

QCoro::Task<> Bridge4uvo::openAIProtocol() {
  VnConsole::info(lines::kOpenAIProtocol);
  return evokeAfterCancelPin(this,
                             mapOf({{bridge_keys::req::kName, bridge_keys::req::kOpenAIProtocol}}));
}

// Absent arguments are sent as empty strings, so the keys are always present: with only fid "f1"
// given, kDirFid and kDirName both hold "".
QCoro::Task<> Bridge4uvo::openPdirDirectory(std::optional<std::string> fid,
                                            std::optional<std::string> dirFid,
                                            std::optional<std::string> pdirName) {
  return evokeMainWindow(
      mapOf({{bridge_keys::req::kName, bridge_keys::req::kOpenCloudFolderWithAnchor},
             {bridge_keys::req::kFid, fid.value_or("")},
             {bridge_keys::req::kDirFid, dirFid.value_or("")},
             {bridge_keys::req::kDirName, pdirName.value_or("")}}));
}

QCoro::Task<> Bridge4uvo::openSeriesDir(std::string firstFid, std::string pdirFid,
                                        std::string seriesId, std::string source) {
  // The line is built first because the ids are moved into the map below.
  VnConsole::info(std::string(lines::kOpenSeriesFid) + firstFid +
                  std::string(lines::kOpenSeriesId) + seriesId +
                  std::string(lines::kOpenSeriesPdir) + pdirFid);
  return evokeMainWindow(
      mapOf({{bridge_keys::req::kName, bridge_keys::req::kJumpToSeriesFolderByIds},
             {bridge_keys::req::kFirstFid, std::move(firstFid)},
             {bridge_keys::req::kSeriesId, std::move(seriesId)},
             {bridge_keys::req::kSource, std::move(source)},
             {bridge_keys::req::kPdif, std::move(pdirFid)}}));
}

// For folder id "42" the hash is kListHashPrefix, then "42-", then kListHashSuffix.
QCoro::Task<> Bridge4uvo::openDirectory(std::string folderId) {
  std::string hash = std::string(bridge_keys::req::kListHashPrefix) + folderId + "-" +
                     std::string(bridge_keys::req::kListHashSuffix);
  return evokeMainWindow(mapOf({{bridge_keys::req::kName, bridge_keys::req::kHashchange},
                                {bridge_keys::req::kHash, std::move(hash)}}));
}

QCoro::Task<> Bridge4uvo::openWindow(std::string url) {
  VnConsole::info(std::string(lines::kOpenWindow) + url);
  return evokeMainWindow(mapOf({{bridge_keys::req::kName, bridge_keys::req::kOpenWindow},
                                {bridge_keys::req::kUrl, std::move(url)}}));
}

// The folder goes under kDirFidDownload, not under the kDirFid that openPdirDirectory() uses. The
// size stays a 64-bit integer in the JSON, so 5000000000 is carried exactly.
QCoro::Task<> Bridge4uvo::downloadVideo(std::string fid, std::string fileName, std::string pdirFid,
                                        std::int64_t size, std::string thumbnail) {
  return evokeMainWindow(mapOf({{bridge_keys::req::kName, bridge_keys::req::kVideoPlayerDownload},
                                {bridge_keys::req::kSource, bridge_keys::req::kVideoPlayerSource},
                                {bridge_keys::req::kNeedEvokeMain, false},
                                {bridge_keys::req::kFid, std::move(fid)},
                                {bridge_keys::req::kFileName, std::move(fileName)},
                                {bridge_keys::req::kDirFidDownload, std::move(pdirFid)},
                                {bridge_keys::req::kSize, size},
                                {bridge_keys::req::kThumbnail, std::move(thumbnail)}}));
}

QCoro::Task<> Bridge4uvo::_cancelPin() {
  // Copied into the frame, so a later install does not pull it away mid-run.
  std::function<QCoro::Task<>()> cancel = pinCancel();
  // Without a canceller the task reports the empty slot and completes normally, so
  // openAIProtocol() still sends its ask.
  if (!cancel) {
    reportEmptySlot("cancelPin");
    co_return;
  }
  auto cancelling = cancel();
  co_await std::move(cancelling);
}

// Replaces any earlier canceller; passing an empty function empties the slot again.
void installCancelPin(std::function<QCoro::Task<>()> cancel) {
  pinCancel() = std::move(cancel);
}

JsonMap Bridge4uvo::getVideoParams(const VideoState& state) {
  return mapOf({{bridge_keys::req::kParamType, bridge_keys::req::kTypeVideo},
                {bridge_keys::req::kPlayerId, state.playerId},
                {bridge_keys::req::kFid, state.fid},
                {bridge_keys::req::kIsFullScreen, state.isFullScreen},
                {bridge_keys::req::kHoverOff, state.hoverOff}});
}

JsonMap Bridge4uvo::getAudioParams(const AudioState& state) {
  Json fid;
  // With three tracks, idx 2 reads the last one, while -1 and 3 leave fid at its initial null;
  // with an empty playlist it is null for any idx.
  if (state.idx >= 0 && static_cast<std::size_t>(state.idx) < state.playList.size()) {
    const auto& track = state.playList[static_cast<std::size_t>(state.idx)].fid;
    // A track without an id leaves fid null as well.
    if (track) fid = *track;
  }
  // isNext and isPrev are passed on from the slice, not worked out from idx and the playlist here.
  return mapOf({{bridge_keys::req::kParamType, bridge_keys::req::kTypeAudio},
                {bridge_keys::req::kPlayerId, state.playerId},
                {bridge_keys::req::kFid, std::move(fid)},
                {bridge_keys::req::kHasNext, state.isNext},
                {bridge_keys::req::kHasPrev, state.isPrev}});
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for callers. "onInit" is the one event that is renamed; the others keep their name behind
// "player.".
const std::map<std::string, std::string, std::less<>>& Bridge4uvo::playerEventNames() {
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"onInit", "player.onPrepared"},
      {"onStart", "player.onStart"},
      {"onPause", "player.onPause"},
      {"onStop", "player.onStop"},
      {"onSeek", "player.onSeek"},
      {"onProgressUpdate", "player.onProgressUpdate"},
      {"onComplete", "player.onComplete"},
      {"onError", "player.onError"},
      {"onBufferStart", "player.onBufferStart"},
      {"onBufferEnd", "player.onBufferEnd"},
      {"onDestroy", "player.onDestroy"},
      {"onEnterFullScreen", "player.onEnterFullScreen"},
      {"onExitFullScreen", "player.onExitFullScreen"},
      {"onWindowMaximize", "player.onWindowMaximize"},
      {"onWindowUnmaximize", "player.onWindowUnmaximize"},
  };
  return kNames;
}

// The class has no data members, so every instance works on the same pinCancel() slot and the
// current bridge().
Bridge4uvo& Bridge4uvo::instance() {
  return internal::InstanceSlot<Bridge4uvo, Bridge4uvo>::get();
}

}  // namespace vorna
