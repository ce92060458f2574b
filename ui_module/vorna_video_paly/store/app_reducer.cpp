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

namespace vorna {
namespace {

template <class T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

const TypedReducer<VideoState>& videoReducer() {
  static const TypedReducer<VideoState> reducer = [] {
    TypedReducer<VideoState> r;
    r.on<ToolbarShowAction>([](const VideoState& s, const ToolbarShowAction& a) {
      VideoState n = s;
      take(n.hoverOff, a.hoverOff);
      return n;
    });
    r.on<UpdatePlayDataAction>([](const VideoState& s, const UpdatePlayDataAction& a) {
      VideoState n = s;
      if (a.data) n.data = a.data;
      take(n.defaultIdx, a.defaultIdx);
      take(n.lastPlayTime, a.lastPlayTime);
      take(n.playCookies, a.playCookies);
      if (a.playData) n.playData = *a.playData;
      return n;
    });
    r.on<UpdateFullScreenAction>([](const VideoState& s, const UpdateFullScreenAction& a) {
      VideoState n = s;
      take(n.isFullScreen, a.isFullScreen);
      return n;
    });
    r.on<UpdateSourceIndexAction>([](const VideoState& s, const UpdateSourceIndexAction& a) {
      VideoState n = s;
      take(n.defaultIdx, a.defaultIdx);
      return n;
    });
    r.on<UpdateVideoLoadingStatusAction>([](const VideoState& s,
                                            const UpdateVideoLoadingStatusAction& a) {
      VideoState n = s;
      if (a.data) n.data = a.data;
      take(n.fileName, a.fileName);
      take(n.isTranscoding, a.isTranscoding);
      take(n.isLoading, a.isLoading);
      n.error = a.errorCode ? std::optional<VideoError>(VideoError{*a.errorCode}) : std::nullopt;
      return n;
    });
    r.on<UpdateFileInfoAction>([](const VideoState& s, const UpdateFileInfoAction& a) {
      VideoState n = s;
      take(n.pdirFid, a.pdirFid);
      take(n.fid, a.fid);
      take(n.fileName, a.fileName);
      take(n.fileSource, a.fileSource);
      return n;
    });
    r.on<UpdateVideoStateAction>([](const VideoState& s, const UpdateVideoStateAction& a) {
      VideoState n = s;
      take(n.speed, a.speed);
      take(n.volume, a.volume);
      take(n.isPlaying, a.isPlaying);
      if (a.downloadSpeed) n.downloadSpeed = a.downloadSpeed;
      if (a.isStartLoading) n.isStartLoading = a.isStartLoading;
      take(n.isFinishDownload, a.isFinishDownload);
      return n;
    });
    r.on<UpdateVideoPlayerInfoAction>(
        [](const VideoState& s, const UpdateVideoPlayerInfoAction& a) {
          VideoState n = s;
          take(n.playerId, a.playerId);
          return n;
        });
    r.on<UpdateHDRModeAction>([](const VideoState& s, const UpdateHDRModeAction& a) {
      VideoState n = s;
      take(n.hdrMode, a.hdrMode);
      return n;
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
    r.on<ResetSubtitleDataAction>([](const VideoSubtitleState&, const ResetSubtitleDataAction&) {
      return VideoSubtitleState{};
    });
    return r;
  }();
  return reducer;
}

const TypedReducer<UserState>& userReducer() {
  static const TypedReducer<UserState> reducer = [] {
    TypedReducer<UserState> r;
    r.on<UpdateUserInfoAction>([](const UserState& s, const UpdateUserInfoAction& a) {
      UserState n = s;
      take(n.isLogin, a.isLogin);
      take(n.uid, a.uid);
      take(n.cookies, a.cookies);
      if (a.userInfo) n.userInfo = Json(*a.userInfo);
      return n;
    });
    return r;
  }();
  return reducer;
}

const TypedReducer<AudioState>& audioReducer() {
  static const TypedReducer<AudioState> reducer = [] {
    TypedReducer<AudioState> r;
    r.on<UpdateAudioStateAction>([](const AudioState& s, const UpdateAudioStateAction& a) {
      AudioState n = s;
      take(n.speed, a.speed);
      take(n.playState, a.playState);
      return n;
    });
    r.on<UpdateAudioTimeAction>([](const AudioState& s, const UpdateAudioTimeAction& a) {
      AudioState n = s;
      take(n.duration, a.duration);
      n.playPos = a.playPos;
      n.curPos = a.curPos;
      return n;
    });
    r.on<UpdateAudioListAction>([](const AudioState& s, const UpdateAudioListAction& a) {
      AudioState n = s;
      n.playList = a.playList;
      return n;
    });
    r.on<UpdateCurAudioIndexAction>([](const AudioState& s, const UpdateCurAudioIndexAction& a) {
      AudioState n = s;
      n.idx = a.idx;
      n.isPrev = a.idx == 0;
      n.isNext = a.idx + 1 >= static_cast<int>(s.playList.size());
      return n;
    });
    r.on<UpdateAudioPlayerInfoAction>(
        [](const AudioState& s, const UpdateAudioPlayerInfoAction& a) {
          AudioState n = s;
          take(n.playerId, a.playerId);
          take(n.requestPlaylist, a.requestPlaylist);
          take(n.audioMode, a.audioMode);
          return n;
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
          WindowState n = s;
          take(n.isPinTop, a.update.isPinTop);
          take(n.isMaximize, a.update.isMaximize);
          take(n.windowStyle, a.update.windowStyle);
          take(n.panelState, a.update.panelState);
          take(n.subPanelState, a.update.subPanelState);
          return n;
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

AppState appReducer(const AppState& state, const Action& action) {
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

std::string VideoError::showMsg() const {
  auto found = errCodeMap().find(code);
  return found == errCodeMap().end() ? std::string("播放失败") : found->second;
}

std::string VideoError::toString() const {
  return std::to_string(code) + ":" + showMsg();
}

std::string VideoState::fileTitle() const {
  if (fileName.empty()) return "未知文件";
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
  return fileName.substr(0, dot);
}

bool VideoState::canReportPlayProgress() const {
  if (fid.empty()) return false;
  std::string source = fileSource;
  std::transform(source.begin(), source.end(), source.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return source != "BACKUP" && source != "LOCAL";
}

std::string statStr(PanelState state) {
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
  static const char* const names[] = {"init", "buffering", "playing",     "pause",
                                      "stop", "prepared",  "bufferingEnd"};
  return std::string("PlayState.") + names[static_cast<int>(state)];
}

const std::map<std::string, PlayState, std::less<>>& playState() {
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
