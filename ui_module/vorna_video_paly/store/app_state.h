#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vorna_video_paly/model/audio_model.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/store/play_state.h"
#include "vorna_video_paly/store/window_types.h"
#include "vorna_video_paly/utils/indirect.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

struct WindowStateUpdate;

// The feature slices, each in its feature's header (biz/<feature>/...): a
// reader of one includes that header itself.
struct EpisodeListState;
struct CloudVideoSeriesPageState;
struct VideoSubtitleState;
struct DocState;
namespace course {
struct CourseState;
}
namespace ai {
struct VideoAISummaryPageState;
}
namespace note {
struct NoteState;
}

// Each instantiated in the source beside the slice's header (the episode
// list's beside its reducer, in store/app_reducer.cpp); declared here so that
// no other source instantiates one, which it could not without the slice.
extern template class Indirect<EpisodeListState>;
extern template class Indirect<CloudVideoSeriesPageState>;
extern template class Indirect<VideoSubtitleState>;
extern template class Indirect<DocState>;
extern template class Indirect<course::CourseState>;
extern template class Indirect<ai::VideoAISummaryPageState>;
extern template class Indirect<note::NoteState>;

// A play error of the video; its message is what the error overlay shows.
struct VideoError {
  int code = 0;

  // The message of the code, "播放失败" for a code the table lacks.
  std::string showMsg() const;
  // "<code>:<message>".
  std::string toString() const;

  bool operator==(const VideoError&) const = default;
};

// Play error code -> message, built once.
const std::map<int, std::string>& errCodeMap();

// The video slice: what the video screen shows about the file being played.
struct VideoState {
  std::string playerId;
  bool hoverOff = false;                       // the tool bars are hidden while the pointer is idle
  std::optional<std::vector<VideoList>> data;  // the resolutions of the video
  bool isLoading = false;
  bool isTranscoding = false;
  std::optional<VideoError> error;
  int defaultIdx = 0;  // index of the resolution being played; negative when none
  double volume = 40.0;
  double speed = 1.0;
  bool isFullScreen = false;
  bool isPlaying = true;
  std::string fileName;
  std::string fid;
  std::string pdirFid;
  int lastPlayTime = 0;  // seconds
  std::string fileSource;
  bool hdrMode = false;
  std::string playCookies;
  std::optional<double> downloadSpeed;  // KB/s
  // None until the player first reports that it starts loading, then false.
  std::optional<bool> isStartLoading;
  bool isFinishDownload = false;
  // The data of the last play-information answer of a cloud file (with its
  // seek previews); none until one arrived.
  std::optional<V2PlayData> playData;

  // What copyWith replaces; an absent field keeps the old one. `error` is not
  // among them: every copy keeps it.
  struct Changes {
    std::optional<std::string> playerId{};
    std::optional<bool> hoverOff{};
    std::optional<std::vector<VideoList>> data{};
    std::optional<bool> isLoading{};
    std::optional<bool> isTranscoding{};
    std::optional<int> defaultIdx{};
    std::optional<double> volume{};
    std::optional<double> speed{};
    std::optional<bool> isFullScreen{};
    std::optional<bool> isPlaying{};
    std::optional<std::string> fileName{};
    std::optional<std::string> fid{};
    std::optional<std::string> pdirFid{};
    std::optional<int> lastPlayTime{};
    std::optional<std::string> fileSource{};
    std::optional<bool> hdrMode{};
    std::optional<std::string> playCookies{};
    std::optional<double> downloadSpeed{};
    std::optional<bool> isStartLoading{};
    std::optional<bool> isFinishDownload{};
    std::optional<std::optional<V2PlayData>> playData{};
  };

  // The slice before any action.
  static VideoState initialState() { return {}; }
  VideoState copyWith(const Changes& changes) const;

  // The file name without its extension, "未知文件" for an empty name.
  std::string fileTitle() const;
  // Whether the play position of this file is reported to the service.
  bool canReportPlayProgress() const;

  bool operator==(const VideoState&) const = default;
};

// "summary", "ppt" or "series".
std::string statStr(PanelState state);

// The window slice: pin, maximised flag, style and open panels.
struct WindowState {
  bool isPinTop = false;
  bool isMaximize = false;
  WindowStyle windowStyle = WindowStyle::normal;
  PanelState panelState = PanelState::series;
  SubPanelState subPanelState = SubPanelState::none;

  // The slice before any action.
  static WindowState initialState() { return {}; }
  // A copy with the given values; an absent one keeps the old value.
  WindowState copyWith(const WindowStateUpdate& changes) const;

  bool isDocTab() const {
    return windowStyle == WindowStyle::panel && panelState == PanelState::document;
  }
  bool operator==(const WindowState&) const = default;
};

// The signed-in user as the desktop application reports it.
struct UserState {
  bool isLogin = true;
  std::string uid;
  std::string cookies;
  Indirect<Json> userInfo = emptyJsonObject();  // the profile record

  // What copyWith replaces; an absent field keeps the old one.
  struct Changes {
    std::optional<bool> isLogin{};
    std::optional<std::string> uid{};
    std::optional<std::string> cookies{};
    std::optional<Indirect<Json>> userInfo{};
  };

  // The slice before any action: a signed-in user with an empty uid.
  static UserState initialState() { return {}; }
  UserState copyWith(const Changes& changes) const;

  bool operator==(const UserState&) const = default;
};

// "PlayState.<name>".
std::string toString(PlayState state);

// Player event name -> the play state the audio manager stores ("onStart"
// has no entry).
const std::map<std::string, PlayState, std::less<>>& playState();

// The audio slice: the audio player's id and mode, its playlist and where it
// stands in it. Times are whole seconds.
struct AudioState {
  std::string playerId;
  bool requestPlaylist = true;       // the playlist is fetched ("normal" mode)
  std::string audioMode = "normal";  // "normal" or "simple"
  int playPos = 0;
  int duration = 0;
  int curPos = 0;
  int idx = 0;          // index of the current track
  bool isNext = false;  // the current track is the last one
  bool isPrev = false;  // the current track is the first one
  double speed = 1.0;
  PlayState playState = PlayState::init;
  std::vector<AudioRequestDataList> playList;  // the tracks, in display order

  // What copyWith replaces; an absent field keeps the old one.
  struct Changes {
    std::optional<std::string> playerId{};
    std::optional<bool> requestPlaylist{};
    std::optional<std::string> audioMode{};
    std::optional<int> playPos{};
    std::optional<int> duration{};
    std::optional<int> curPos{};
    std::optional<int> idx{};
    std::optional<bool> isNext{};
    std::optional<bool> isPrev{};
    std::optional<double> speed{};
    std::optional<PlayState> playState{};
    std::optional<std::vector<AudioRequestDataList>> playList{};
  };

  // The slice before any action.
  static AudioState initialState() { return {}; }
  AudioState copyWith(const Changes& changes) const;

  bool operator==(const AudioState&) const = default;
};

// The application state: eleven slices as values, each changed by its own
// reducer. The four slices above are held in place; the seven feature slices
// in an Indirect each (copied, moved and compared as values, and instantiated
// in the source beside the slice's header), so that a change to one feature
// slice recompiles only the sources that read it. A plain aggregate: its copy,
// assignment and comparison are the compiler's, so a slice added later is
// copied and compared with the others.
struct AppState {
  VideoState video;
  Indirect<EpisodeListState> episodeList;
  Indirect<CloudVideoSeriesPageState> series;
  Indirect<VideoSubtitleState> videoSubtitleState;
  UserState user;
  AudioState audio;
  WindowState window;
  Indirect<DocState> doc;
  Indirect<course::CourseState> course;
  Indirect<ai::VideoAISummaryPageState> aiSummary;
  Indirect<note::NoteState> note;

  // The state the store starts with: each slice's initial value.
  static AppState initialState();

  bool operator==(const AppState&) const = default;
};
// A constructor or a copy written by hand would make it no aggregate.
static_assert(std::is_aggregate_v<AppState>);

}  // namespace vorna
