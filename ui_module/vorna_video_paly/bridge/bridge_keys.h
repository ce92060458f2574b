/*
 * Holds compile-time text constants and one integer, with no types or functions, so that the
 * spelling of each message name or key can be looked up and changed here. The outer namespace
 * carries the channel, method and envelope names, while nested ones separate what arrives (host),
 * what is sent (req), user data and statistic parameters (user) and console text (lines). Some
 * constant names occur in more than one namespace, at times with another value, so the qualifier
 * matters. Being inline, the constants can be included from several source files and still be one
 * object each.
 */
#pragma once

#include <string_view>

// Names on the "node2uvo" channel between the module and its desktop
// application: channel and method names, envelope keys, the host's events and
// the module's requests with the keys of their data.
namespace vorna::bridge_keys {

// Part of the contract with the desktop application: changing the text on this side alone would
// leave the two on different channels. Like the other views here it covers a string literal, so it
// never dangles and its data() ends in a zero byte.
inline constexpr std::string_view kChannelName = "node2uvo";

// Channel methods.
inline constexpr std::string_view kReq = "base_req";
inline constexpr std::string_view kRes = "base_res";
inline constexpr std::string_view kBroadcast = "base_broadcast";

// Envelope keys.
inline constexpr std::string_view kId = "id";
// Inside req the same constant name means "fact.event" and hides this one, so code in that
// namespace has to write bridge_keys::kEvent to reach the envelope key.
inline constexpr std::string_view kEvent = "event";
// req::kData repeats this text for a key within a request's data, so "data" can name a field at
// two levels of one message.
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kErrMsg = "err_msg";

// Error texts of replies to the host.
inline constexpr std::string_view kInvalidMethod = "invalid_method";
// A fixed identifier rather than a sentence for people; rewording it changes what the host
// receives.
inline constexpr std::string_view kHandlerError = "handler_error";
inline constexpr std::string_view kInvalidRequest = "invalid_request";

// Console lines.
inline constexpr std::string_view kBroadcastLine = "uvo broadcast: ";

// Events the desktop application sends.
namespace host {
// Match the whole text and not just its beginning: window.audioPlay and window.audioPause, for
// instance, differ only after "window.audioP".
inline constexpr std::string_view kVideoChanged = "window.videoChanged";
inline constexpr std::string_view kClose = "window.close";
inline constexpr std::string_view kAudioChanged = "window.audioChanged";
inline constexpr std::string_view kAudioPlay = "window.audioPlay";
inline constexpr std::string_view kAudioPause = "window.audioPause";
inline constexpr std::string_view kAudioSeekTo = "window.audioSeekTo";
inline constexpr std::string_view kAudioSetSpeed = "window.audioSetSpeed";
inline constexpr std::string_view kAudioSetVolume = "window.audioSetVolume";
inline constexpr std::string_view kDownloadOnSelectPath = "download.onSelectPath";
// Carries the prefix "tulo", so a dispatcher that sorted events by "window." and "download." alone
// would miss it.
inline constexpr std::string_view kUpdateCookies = "tulo.updateCookies";

// Keys of their data.
inline constexpr std::string_view kT0 = "t0";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kSpeed = "speed";
inline constexpr std::string_view kVolume = "volume";
// Equal in text to req::kStr, but this one belongs to data received and that one to data sent, so
// either can change without the other.
inline constexpr std::string_view kStr = "str";
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kSubType = "subType";
inline constexpr std::string_view kFrom = "from";

// Common statistic parameters of the media-changed messages.
inline constexpr std::string_view kVideoEntryType = "video_entry_type";
inline constexpr std::string_view kAudioEntryType = "audio_entry_type";
// Camel case among snake-case neighbours. The spelling is part of the message and must not be
// evened out.
inline constexpr std::string_view kOriginalWindow = "originalWindow";
inline constexpr std::string_view kBType = "b_type";
inline constexpr std::string_view kBStype = "b_stype";
inline constexpr std::string_view kBFrom = "b_from";
}  // namespace host

// Requests the module sends.
namespace req {
// A request name, whereas the outer kEvent is an envelope key. Both are string views, so swapping
// them still compiles.
inline constexpr std::string_view kEvent = "fact.event";
inline constexpr std::string_view kClick = "fact.click";
inline constexpr std::string_view kExposure = "fact.exposure";
inline constexpr std::string_view kOthers = "fact.others";
inline constexpr std::string_view kBaseParams = "fact.baseParams";
inline constexpr std::string_view kPageview = "fact.pageview";
inline constexpr std::string_view kUlog = "sys.ulog";
inline constexpr std::string_view kGetAppPath = "sys.getAppPath";
inline constexpr std::string_view kCookies = "sys.cookies";
inline constexpr std::string_view kGetUserInfo = "account.getUserInfo";
inline constexpr std::string_view kAddCrashExtraParameter = "crash.addExtraParameter";
inline constexpr std::string_view kEvokeMainWindow = "sys.evokeMainWindow";

// Keys of their data.
inline constexpr std::string_view kArg1 = "arg1";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kEventId = "eventId";
inline constexpr std::string_view kPageName = "pageName";
inline constexpr std::string_view kLevel = "level";
// A value to go with kLevel, not a key of its own.
inline constexpr std::string_view kLevelInfo = "info";
inline constexpr std::string_view kDirName = "dirName";
inline constexpr std::string_view kAppData = "appData";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kStr = "str";
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kFid = "fid";
inline constexpr std::string_view kDirFid = "dirFid";
inline constexpr std::string_view kFirstFid = "firstFid";
inline constexpr std::string_view kSeriesId = "seriesId";
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kPdif = "pdif";
inline constexpr std::string_view kHash = "hash";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kNeedEvokeMain = "needEvokeMain";
inline constexpr std::string_view kFileName = "file_name";
// Spelled dir_fid, while kDirFid is dirFid. They are two distinct keys: a lookup with one does not
// find a value stored under the other.
inline constexpr std::string_view kDirFidDownload = "dir_fid";
inline constexpr std::string_view kSize = "size";
inline constexpr std::string_view kThumbnail = "thumbnail";

// Names of the main-window asks.
inline constexpr std::string_view kOpenAIProtocol = "openAIProtocol";
inline constexpr std::string_view kOpenCloudFolderWithAnchor = "openCloudFolderWithAnchor";
inline constexpr std::string_view kJumpToSeriesFolderByIds = "jumpToSeriesFolderByIds";
inline constexpr std::string_view kHashchange = "hashchange";
inline constexpr std::string_view kOpenWindow = "openWindow";
inline constexpr std::string_view kVideoPlayerDownload = "videoPlayer_download";
// All lower case with an underscore, unlike the "videoPlayer" that starts the name above, so
// neither text can be derived from the other.
inline constexpr std::string_view kVideoPlayerSource = "video_player";
// Ends in a slash, so appended text forms its own path segment: 42 gives "#/list/all/42".
inline constexpr std::string_view kListHashPrefix = "#/list/all/";
// Not ASCII: encoded as UTF-8, these six characters take three bytes each, so size() gives 18 and
// not 6. Code that cuts or counts this text has to work on characters, not bytes.
inline constexpr std::string_view kListHashSuffix = "当前音频列表";

// Player-event parameters.
inline constexpr std::string_view kParamType = "type";
// With kTypeAudio, one of the two values meant for kParamType.
inline constexpr std::string_view kTypeVideo = "video";
inline constexpr std::string_view kTypeAudio = "audio";
inline constexpr std::string_view kPlayerId = "playerId";
inline constexpr std::string_view kIsFullScreen = "isFullScreen";
inline constexpr std::string_view kHoverOff = "hoverOff";
inline constexpr std::string_view kHasNext = "hasNext";
inline constexpr std::string_view kHasPrev = "hasPrev";
}  // namespace req

// The user-information reply and the common statistic parameters built
// from it.
namespace user {
inline constexpr std::string_view kUserInfo = "userInfo";
inline constexpr std::string_view kIsLogin = "isLogin";
inline constexpr std::string_view kUid = "uid";
inline constexpr std::string_view kAbResUserMapData = "abResUserMapData";

inline constexpr std::string_view kLoginStatus = "login_status";
inline constexpr std::string_view kSessionId = "sessionID";
inline constexpr std::string_view kPlatformPlayer = "platform_player";
inline constexpr std::string_view kCaspen = "caspen";
inline constexpr std::string_view kPexaid = "pexaid";
// Same text as req::kPlayerId. If parameters from both groups are merged into one map, they
// compete for a single entry.
inline constexpr std::string_view kPlayerId = "playerId";
// This key and the next two repeat host::kBType, host::kBStype and host::kBFrom letter for letter,
// so a value read from a host message can be passed on under an unchanged key.
inline constexpr std::string_view kBType = "b_type";
inline constexpr std::string_view kBStype = "b_stype";
inline constexpr std::string_view kBFrom = "b_from";
inline constexpr std::string_view kBModule = "b_module";
// The only integer among these constants, paired with the key kBModule. It needs converting
// wherever parameters are held as text.
inline constexpr int kBModuleValue = 8;
inline constexpr std::string_view kPlType = "pl_type";
// Starts with a capital, unlike the text of kCaspen. Comparing string views is case-sensitive, so
// the two are not interchangeable.
inline constexpr std::string_view kPlTypeValue = "Caspen";

// Window-type parameters.
inline constexpr std::string_view kLoopMode = "loop_mode";
// A value for kLoopMode. The pair kPage and kAudioPlayerPage below follows the same pattern, key
// first and value second.
inline constexpr std::string_view kListLoop = "list_loop";
inline constexpr std::string_view kPage = "page";
inline constexpr std::string_view kAudioPlayerPage = "page_clouddrive_audioplayer";
inline constexpr std::string_view kB = "b";
inline constexpr std::string_view kAudioPlayer = "audioplayer";
inline constexpr std::string_view kTuloWindowType = "tulo_window_type";
inline constexpr std::string_view kVideoEntryType = "video_entry_type";
// Shares its text with req::kOpenWindow, which names an ask to the main window; here it stands
// among the window-type parameters.
inline constexpr std::string_view kOpenWindow = "openWindow";
inline constexpr std::string_view kVideoPlayer = "videoplayer";
}  // namespace user

// Console lines of the requests.
namespace lines {
inline constexpr std::string_view kStatTag = "Stat";
inline constexpr std::string_view kLoadingTag = "Loading";
// No space follows the colon, so a value appended directly reads "2101 arg1:x".
inline constexpr std::string_view kClick = "2101 arg1:";
inline constexpr std::string_view kExposure = "2201 arg1:";
inline constexpr std::string_view kUlog = "ulog:";
inline constexpr std::string_view kOpenAIProtocol = "打开网盘AI服务协议";
inline constexpr std::string_view kOpenSeriesFid = "打开文件 fid:";
// The leading space here and in kOpenSeriesPdir separates the label from the value before it: 1, 2
// and 3 joined in declared order end in "fid:1 seriesId:2 pdir:3".
inline constexpr std::string_view kOpenSeriesId = " seriesId:";
inline constexpr std::string_view kOpenSeriesPdir = " pdir:";
inline constexpr std::string_view kOpenWindow = "打开窗口 url:";
inline constexpr std::string_view kCancelPin = "cancel pin";
inline constexpr std::string_view kGetCookies = "getCookies";
inline constexpr std::string_view kUserInfo = "UserInfo:";
}  // namespace lines

}  // namespace vorna::bridge_keys
