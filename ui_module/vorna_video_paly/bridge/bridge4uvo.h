#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The named requests of the module to its desktop application
// (`bridge4uvo`): statistics ("fact.*"), system services ("sys.*"), the
// account, crash-report parameters, asks to act in the desktop application's
// main window and the forwarded player events. Each operation fixes the event
// name and the keys of the data and hands them to the bridge. Operations that
// return nothing send and drop the reply; the others complete with the reply
// (and fail with its error text). UI event loop only.
class Bridge4uvo {
 public:
  // Statistics.
  void event(std::string arg1,
             std::optional<JsonMap> data = std::nullopt);  // data null when absent
  void click(std::string arg1, JsonMap data);
  void exposure(std::string arg1, JsonMap data);
  void others(std::string eventId, std::string arg1, JsonMap data);
  // The common parameters the desktop application adds to statistic events.
  void baseParams(JsonMap params);
  void pageview(std::string pageName, JsonMap data);

  // Sends the player event under its host name (playerEventNames); any other
  // player event is not sent.
  void onPlayerEvent(std::string_view playerEvent, JsonMap params);
  // A line of the desktop application's log, the module's only persistent log.
  void ulog(std::string text);

  // The reply of "sys.getAppPath" ({dirName: "appData"}); its `path` is the
  // application data folder.
  QCoro::Task<Json> getAppPath();
  // The reply of "sys.cookies"; its `str` is the cookie text.
  QCoro::Task<Json> getCookies();
  // The reply of "account.getUserInfo" (an object, or null when it has none).
  QCoro::Task<Json> getUserInfo();
  void addCrashExtraParameter(std::string key, std::string value);

  // Main-window asks; each completes with the reply.
  QCoro::Task<> openAIProtocol();
  QCoro::Task<> openPdirDirectory(std::optional<std::string> fid, std::optional<std::string> dirFid,
                                  std::optional<std::string> pdirName = std::nullopt);
  QCoro::Task<> openSeriesDir(std::string firstFid, std::string pdirFid, std::string seriesId,
                              std::string source);
  // Opens the folder's list in the main window; the folder id is trusted.
  QCoro::Task<> openDirectory(std::string folderId);
  QCoro::Task<> openWindow(std::string url);
  // Asks the desktop application to download the file into the folder it
  // lies in (`pdirFid`).
  QCoro::Task<> downloadVideo(std::string fid, std::string fileName, std::string pdirFid,
                              std::int64_t size, std::string thumbnail);

  // Drops the window's always-on-top state for a main-window ask, when the
  // window is on top: marks the pin as cancelled (the window service pins it
  // again at the next focus) and unpins it. The window is the store's: the
  // body is the one installCancelPin was given.
  QCoro::Task<> _cancelPin();

  // Player-event parameters of the video and audio slices.
  static JsonMap getVideoParams(const VideoState& state);
  // `fid` is null when the index lies outside the playlist.
  static JsonMap getAudioParams(const AudioState& state);

  // Player event name -> host event name.
  static const std::map<std::string, std::string, std::less<>>& playerEventNames();

  static Bridge4uvo& instance();
};

// The body of Bridge4uvo::_cancelPin, filled by the composition root; without
// it (an empty slot) the pin stays.
void installCancelPin(std::function<QCoro::Task<>()> cancel);

inline Bridge4uvo& bridge4uvo() {
  return Bridge4uvo::instance();
}

}  // namespace vorna
