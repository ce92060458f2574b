#pragma once

// Names the native video player shares with the UI module: its event
// channels, the error codes it answers and the options it maps onto playback.

namespace engine_plugins::video_player::names {

// Followed by the texture id in decimal.
inline constexpr char kVideoEventsPrefix[] = "videoPlayer/videoEvents";
inline constexpr char kExtendEventsPrefix[] = "videoPlayer/extendEvents";
inline constexpr char kFileScheme[] = "file://";

// Error codes of the player channel.
inline constexpr char kUnknownPlayerCode[] = "unknown_texture_id";
inline constexpr char kBadArgumentsCode[] = "bad_arguments";
inline constexpr char kCreateFailedCode[] = "create_failed";

// Options with a meaning for playback; the others are only kept.
inline constexpr char kSpeedOption[] = "rw.instance.set_playback_speed";
inline constexpr char kPreciseSeekOption[] = "rw.instance.precise_seek";
inline constexpr char kEnablePreciseSeekOption[] = "rw.instance.enable_precise_seek";
inline constexpr char kSubtitleOption[] = "rw.instance.select_subtitle";
inline constexpr char kIsHdrOption[] = "ro.metadata.is_hdr";

}  // namespace engine_plugins::video_player::names
