// The slices' reducers and the root reducer of the application store, with
// the video slice's and the audio slice's derived values.
#include <algorithm>
#include <cctype>

#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/document/doc_state.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/event_names.h"
#include "vorna_video_paly/utils/indirect_definitions.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

// Presence decides, not the value: a given false, 0 or empty string still replaces the field. T
// must come out the same from both arguments, so a field that is itself optional, paired with a
// plain optional change, does not compile here and is copied by hand in copyWith.
template <class T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// The handler table is built once, on the first call, and shared by later ones. Handlers capture
// nothing and return a new slice, so the old state stays intact for whoever still holds it.
const TypedReducer<VideoState>& videoReducer() {
  static const TypedReducer<VideoState> reducer = [] {
    TypedReducer<VideoState> r;
    r.on<ToolbarShowAction>([](const VideoState& s, const ToolbarShowAction& a) {
      return s.copyWith({.hoverOff = a.hoverOff});
    });
    r.on<UpdatePlayDataAction>([](const VideoState& s, const UpdatePlayDataAction& a) {
      // The error is left as it was, since copyWith cannot change it. New play data therefore does
      // not remove an error on show; that takes an UpdateVideoLoadingStatusAction without a code.
      return s.copyWith({.data = a.data,
                         .defaultIdx = a.defaultIdx,
                         .lastPlayTime = a.lastPlayTime,
                         .playCookies = a.playCookies,
                         .playData = a.playData});
    });
    r.on<UpdateFullScreenAction>([](const VideoState& s, const UpdateFullScreenAction& a) {
      return s.copyWith({.isFullScreen = a.isFullScreen});
    });
    r.on<UpdateSourceIndexAction>([](const VideoState& s, const UpdateSourceIndexAction& a) {
      return s.copyWith({.defaultIdx = a.defaultIdx});
    });
    r.on<UpdateVideoLoadingStatusAction>([](const VideoState& s,
                                            const UpdateVideoLoadingStatusAction& a) {
      VideoState n = s.copyWith({.data = a.data,
                                 .isLoading = a.isLoading,
                                 .isTranscoding = a.isTranscoding,
                                 .fileName = a.fileName});
      // Set after the copy because Changes has no error field. It is written on every such action:
      // after errorCode 21002, an action carrying only isLoading drops the error again.
      n.error = a.errorCode ? std::optional<VideoError>(VideoError{*a.errorCode}) : std::nullopt;
      return n;
    });
    r.on<UpdateFileInfoAction>([](const VideoState& s, const UpdateFileInfoAction& a) {
      // Designated initialisers must follow the order in which Changes declares its fields, which
      // differs from the action's own order. Listing pdirFid first, as the action does, would not
      // compile.
      return s.copyWith({.fileName = a.fileName,
                         .fid = a.fid,
                         .pdirFid = a.pdirFid,
                         .fileSource = a.fileSource});
    });
    r.on<UpdateVideoStateAction>([](const VideoState& s, const UpdateVideoStateAction& a) {
      return s.copyWith({.volume = a.volume,
                         .speed = a.speed,
                         .isPlaying = a.isPlaying,
                         .downloadSpeed = a.downloadSpeed,
                         .isStartLoading = a.isStartLoading,
                         .isFinishDownload = a.isFinishDownload});
    });
    r.on<UpdateVideoPlayerInfoAction>(
        [](const VideoState& s, const UpdateVideoPlayerInfoAction& a) {
          return s.copyWith({.playerId = a.playerId});
        });
    r.on<UpdateHDRModeAction>([](const VideoState& s, const UpdateHDRModeAction& a) {
      return s.copyWith({.hdrMode = a.hdrMode});
    });
    return r;
  }();
  return reducer;
}

const TypedReducer<EpisodeListState>& episodeListReducer() {
  static const TypedReducer<EpisodeListState> reducer = [] {
    TypedReducer<EpisodeListState> r;
    r.on<EpisodeUpdateListAction>(EpisodeUpdateListAction::reduce);
    return r;
  }();
  return reducer;
}

const TypedReducer<VideoSubtitleState>& videoSubtitleReducer() {
  static const TypedReducer<VideoSubtitleState> reducer = [] {
    TypedReducer<VideoSubtitleState> r;
    // The current slice and the action are both ignored, so the reset gives the same result from
    // whatever state it starts.
    r.on<ResetSubtitleDataAction>([](const VideoSubtitleState&, const ResetSubtitleDataAction&) {
      return VideoSubtitleState::initialState();
    });
    return r;
  }();
  return reducer;
}

const TypedReducer<UserState>& userReducer() {
  static const TypedReducer<UserState> reducer = [] {
    TypedReducer<UserState> r;
    r.on<UpdateUserInfoAction>([](const UserState& s, const UpdateUserInfoAction& a) {
      return s.copyWith({.isLogin = a.isLogin,
                         .uid = a.uid,
                         .cookies = a.cookies,
                         .userInfo = a.userInfo});
    });
    return r;
  }();
  return reducer;
}

const TypedReducer<AudioState>& audioReducer() {
  static const TypedReducer<AudioState> reducer = [] {
    TypedReducer<AudioState> r;
    r.on<UpdateAudioStateAction>([](const AudioState& s, const UpdateAudioStateAction& a) {
      return s.copyWith({.speed = a.speed, .playState = a.playState});
    });
    // Both positions are plain integers and are written each time. An action that sets only
    // `duration` thus moves playPos and curPos to their default of 0.
    r.on<UpdateAudioTimeAction>([](const AudioState& s, const UpdateAudioTimeAction& a) {
      return s.copyWith({.playPos = a.playPos, .duration = a.duration, .curPos = a.curPos});
    });
    // The index and its two flags still describe the old list after this. An
    // UpdateCurAudioIndexAction has to follow, not precede, the new list for the flags to match
    // it.
    r.on<UpdateAudioListAction>([](const AudioState& s, const UpdateAudioListAction& a) {
      return s.copyWith({.playList = a.playList});
    });
    r.on<UpdateCurAudioIndexAction>([](const AudioState& s, const UpdateCurAudioIndexAction& a) {
      // With three tracks, idx 2 gives 3 >= 3, so isNext is true and isPrev false; a single track
      // at idx 0 sets both. The cast keeps the comparison signed: without it a negative left side
      // would turn into a huge unsigned number. The index itself is stored unchecked.
      return s.copyWith({.idx = a.idx,
                         .isNext = a.idx + 1 >= static_cast<int>(s.playList.size()),
                         .isPrev = a.idx == 0});
    });
    r.on<UpdateAudioPlayerInfoAction>(
        [](const AudioState& s, const UpdateAudioPlayerInfoAction& a) {
          return s.copyWith({.playerId = a.playerId,
                             .requestPlaylist = a.requestPlaylist,
                             .audioMode = a.audioMode});
        });
    return r;
  }();
  return reducer;
}

const TypedReducer<WindowState>& windowReducer() {
  static const TypedReducer<WindowState> reducer = [] {
    TypedReducer<WindowState> r;
    r.on<internal::WindowStateUpdateAction>(
        [](const WindowState& s, const internal::WindowStateUpdateAction& a) {
          return s.copyWith(a.update);
        });
    return r;
  }();
  return reducer;
}

// The slice of the transcript panel handles no action yet.
template <class S>
S unchanged(const S& state, const Action&) {
  return state;
}

}  // namespace

// Passes the action to every slice's reducer, so several slices may answer the same one. Each
// reducer reads only its own old slice, which makes the order of the lines free. `next` starts
// from defaults, not from a copy of `state`: a slice added to AppState without a line here would
// fall back to its default on each action.
AppState _reducer(const AppState& state, const Action& action) {
  AppState next;
  next.video = videoReducer()(state.video, action);
  next.episodeList = episodeListReducer()(*state.episodeList, action);
  next.videoSubtitleState = videoSubtitleReducer()(*state.videoSubtitleState, action);
  next.user = userReducer()(state.user, action);
  next.audio = audioReducer()(state.audio, action);
  next.window = windowReducer()(state.window, action);
  next.doc = docReducer(*state.doc, action);
  next.course = course::coursewareReducer(*state.course, action);
  next.series = cloudVideoSeriesPageReducers(*state.series, action);
  next.aiSummary = ai::aiReducer(*state.aiSummary, action);
  next.note = note::noteReducer(*state.note, action);
  return next;
}

// Slices not assigned here (episode list, doc, course, AI summary and note) keep what AppState's
// default construction gives them. _reducer dereferences them on the first action, so each must
// hold a value by then.
AppState AppState::initialState() {
  AppState state;
  state.video = VideoState::initialState();
  state.user = UserState::initialState();
  state.audio = AudioState::initialState();
  state.videoSubtitleState = Indirect<VideoSubtitleState>(VideoSubtitleState::initialState());
  state.window = WindowState::initialState();
  state.series = Indirect<CloudVideoSeriesPageState>(CloudVideoSeriesPageState::initialState());
  return state;
}

// Starts from a full copy, so whatever has no line below, such as `error`, survives. A new field
// needs both an entry in Changes and a line here; with the entry alone, its updates would be
// dropped silently.
VideoState VideoState::copyWith(const Changes& changes) const {
  VideoState n = *this;
  take(n.playerId, changes.playerId);
  take(n.hoverOff, changes.hoverOff);
  // The field is optional itself, so a given list replaces it, even an empty one, but no change
  // can bring it back to none. downloadSpeed and isStartLoading below behave the same way.
  if (changes.data) n.data = changes.data;
  take(n.isLoading, changes.isLoading);
  take(n.isTranscoding, changes.isTranscoding);
  take(n.defaultIdx, changes.defaultIdx);
  take(n.volume, changes.volume);
  take(n.speed, changes.speed);
  take(n.isFullScreen, changes.isFullScreen);
  take(n.isPlaying, changes.isPlaying);
  take(n.fileName, changes.fileName);
  take(n.fid, changes.fid);
  take(n.pdirFid, changes.pdirFid);
  take(n.lastPlayTime, changes.lastPlayTime);
  take(n.fileSource, changes.fileSource);
  take(n.hdrMode, changes.hdrMode);
  take(n.playCookies, changes.playCookies);
  if (changes.downloadSpeed) n.downloadSpeed = changes.downloadSpeed;
  if (changes.isStartLoading) n.isStartLoading = changes.isStartLoading;
  take(n.isFinishDownload, changes.isFinishDownload);
  // Only the outer optional is unwrapped. Absent keeps the old data, while present but empty
  // assigns an empty optional and so clears it.
  if (changes.playData) n.playData = *changes.playData;
  return n;
}

WindowState WindowState::copyWith(const WindowStateUpdate& changes) const {
  WindowState n = *this;
  take(n.isPinTop, changes.isPinTop);
  take(n.isMaximize, changes.isMaximize);
  take(n.windowStyle, changes.windowStyle);
  take(n.panelState, changes.panelState);
  take(n.subPanelState, changes.subPanelState);
  return n;
}

UserState UserState::copyWith(const Changes& changes) const {
  UserState n = *this;
  take(n.isLogin, changes.isLogin);
  take(n.uid, changes.uid);
  take(n.cookies, changes.cookies);
  // The record is replaced as a whole; keys of the old one are not merged into the new one.
  take(n.userInfo, changes.userInfo);
  return n;
}

// Copies values without deriving any: a new idx or playList leaves isNext and isPrev alone, so the
// caller has to work them out, as the index handler of audioReducer does.
AudioState AudioState::copyWith(const Changes& changes) const {
  AudioState n = *this;
  take(n.playerId, changes.playerId);
  take(n.requestPlaylist, changes.requestPlaylist);
  take(n.audioMode, changes.audioMode);
  take(n.playPos, changes.playPos);
  take(n.duration, changes.duration);
  take(n.curPos, changes.curPos);
  take(n.idx, changes.idx);
  take(n.isNext, changes.isNext);
  take(n.isPrev, changes.isPrev);
  take(n.speed, changes.speed);
  take(n.playState, changes.playState);
  take(n.playList, changes.playList);
  return n;
}

// Several codes share one text, for example 14001 and 21001, so a message cannot be traced back to
// its code. VideoError::toString puts the number in front for that.
const std::map<int, std::string>& errCodeMap() {
  static const std::map<int, std::string> table = {
      {-1, "该视频无法播放，换一个试试吧"},
      {14001, "视频文件不存在，无法播放"},
      {21001, "视频文件不存在，无法播放"},
      {21002, "视频正在转码中，请稍后重试"},
      {21003, "该视频无法播放，换一个试试吧"},
      {21004, "获取播放地址失败"},
      {21005, "非视频文件，无法播放"},
      {22001, "该视频无法播放，换一个试试吧"},
      {22002, "无权限访问"},
      {21112, "该视频暂不支持在线播放，请下载到本地播放"},
      {26001, "该视频暂不支持预览"},
      {31001, "登录信息过期，无法播放"},
      {40200, "网路不给力，请稍后再试"},
      // A video the service is still transcoding.
      {42004, "视频正在转码中，请稍后重试"},
  };
  return table;
}

// Uses find because the shared table is const and operator[] would have to insert a missing code.
std::string VideoError::showMsg() const {
  auto found = errCodeMap().find(code);
  return found == errCodeMap().end() ? std::string("播放失败") : found->second;
}

std::string VideoError::toString() const {
  return std::to_string(code) + ":" + showMsg();
}

// Cuts at the last dot only, and keeps any directory part: "a/b.tar.gz" gives "a/b.tar". A dot
// before the last slash belongs to a directory, so "v1.2/clip" (dot at 2, slash at 4) comes back
// whole. Both slash styles count as separators.
std::string VideoState::fileTitle() const {
  if (fileName.empty()) return "未知文件";
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
  return fileName.substr(0, dot);
}

// A file without an fid is not reported. The source is compared in upper case, so "local" is
// refused like "LOCAL", while an empty source passes. The lambda takes unsigned char because
// toupper is undefined for negative values, which a plain char may hold.
bool VideoState::canReportPlayProgress() const {
  if (fid.empty()) return false;
  std::string source = fileSource;
  std::transform(source.begin(), source.end(), source.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return source != "BACKUP" && source != "LOCAL";
}

std::string statStr(PanelState state) {
  // Without a default label, compilers can warn when PanelState gains a member that has no case.
  // The series case leaves the switch to reach the shared return, which also gives a value for
  // anything unmatched.
  switch (state) {
    case PanelState::document:
      return "summary";
    case PanelState::course:
      return "ppt";
    case PanelState::series:
      break;
  }
  return "series";
}

std::string toString(PlayState state) {
  // Indexed by the enumerator's value, so the names must stand in PlayState's order: value 3
  // prints "PlayState.pause". A state added to the enumeration needs its name at the same
  // position.
  static const char* const names[] = {"init", "buffering", "playing",     "pause",
                                      "stop", "prepared",  "bufferingEnd"};
  return std::string("PlayState.") + names[static_cast<int>(state)];
}

const std::map<std::string, PlayState, std::less<>>& playState() {
  // Two events map to pause: a track that ends (onComplete) is stored like one the user paused,
  // and only onStop gives stop. The transparent std::less<> lets find take a string view without
  // building a string.
  static const std::map<std::string, PlayState, std::less<>> table = {
      {"onInit", PlayState::init},
      {"onStop", PlayState::stop},
      {"onProgressUpdate", PlayState::playing},
      {"onFirstFrame", PlayState::prepared},
      {"onPause", PlayState::pause},
      {"onComplete", PlayState::pause},
      {"onBufferStart", PlayState::buffering},
      {"onBufferEnd", PlayState::bufferingEnd},
  };
  return table;
}

}  // namespace vorna

// The slice as AppState holds it.
template class vorna::Indirect<vorna::EpisodeListState>;
