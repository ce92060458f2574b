#pragma once

#include <memory>

namespace tulo {
class PluginRegistrar;
}

namespace engine_plugins {

namespace video_player {
class VideoPlayerScript;

// The environment variable naming a script file (see VideoPlayerScript); when
// set, the registered player is the scriptable one.
inline constexpr char kScriptEnv[] = "VEXO_VIDEO_PLAYER_SCRIPT";
// Set to "null" to play without audio output (tests, machines without sound).
inline constexpr char kAudioOutputEnv[] = "VEXO_VIDEO_PLAYER_AUDIO";
// A file that libmpv writes its log to (for finding out why playback waits).
inline constexpr char kLogFileEnv[] = "VEXO_VIDEO_PLAYER_LOG";
}  // namespace video_player

// The native video player: "vexoVideoPlayer" with the per-player event
// channels "videoPlayer/videoEvents<id>" and "videoPlayer/extendEvents<id>".
// Plays media through libmpv into engine textures, or follows the script
// file named by VEXO_VIDEO_PLAYER_SCRIPT. Engine thread.
void registerVideoPlayerPlugin(tulo::PluginRegistrar& registrar);

// The scriptable player following `script` (in-process tests).
void registerScriptedVideoPlayerPlugin(tulo::PluginRegistrar& registrar,
                                       std::shared_ptr<video_player::VideoPlayerScript> script);

}  // namespace engine_plugins
