#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/model/audio_model.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// The video slice: what the video screen shows about the file being played.
// Only the fields the foundation reads are declared here.
struct VideoState {
  std::string playerId;
  bool hoverOff = false;                       // the tool bars are hidden while the pointer is idle
  std::optional<std::vector<VideoList>> data;  // the resolutions of the video
  int defaultIdx = 0;  // index of the resolution being played; negative when none
  bool isFullScreen = false;
  bool isPlaying = true;
  std::string fileName;
  std::string fid;

  bool operator==(const VideoState&) const = default;
};

enum class WindowStyle { normal, pip, panel };
enum class PanelState { document, course, series };
enum class SubPanelState { none, note };

// The window slice: pin, maximised flag, style and open panels.
struct WindowState {
  bool isPinTop = false;
  bool isMaximize = false;
  WindowStyle windowStyle = WindowStyle::normal;
  PanelState panelState = PanelState::series;
  SubPanelState subPanelState = SubPanelState::none;

  bool operator==(const WindowState&) const = default;
};

// The audio slice: the audio player's id and mode and where it stands in its
// playlist.
struct AudioState {
  std::string playerId;
  std::string audioMode = "normal";            // "normal" or "simple"
  int idx = 0;                                 // index of the current track
  bool isNext = false;                         // the current track is the last one
  bool isPrev = false;                         // the current track is the first one
  std::vector<AudioRequestDataList> playList;  // the tracks, in display order

  bool operator==(const AudioState&) const = default;
};

// The application state as far as the foundation reads it.
struct AppState {
  VideoState video;
  AudioState audio;
  WindowState window;

  bool operator==(const AppState&) const = default;
};

}  // namespace vorna
