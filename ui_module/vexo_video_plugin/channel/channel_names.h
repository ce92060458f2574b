/*
 * Gives the string constants in two namespaces: one for the channels to the native player, one for
 * the event stream that a controller offers. Some identifiers, such as kPosition, kDuration and
 * kSpeed, exist in both, so code that uses the two together has to qualify them. The names of the
 * first namespace have to match the native side letter for letter, because a changed text still
 * compiles and only fails to be recognised at run time.
 */
#pragma once

// Names that cross the boundary to the native video player: the method
// channel, the per-player event channels, the methods, their argument keys,
// the native events and the option names the player component sets.

namespace vexo::names {

inline constexpr char kChannel[] = "vexoVideoPlayer";
// Followed by the texture id in decimal.
inline constexpr char kVideoEventsPrefix[] = "videoPlayer/videoEvents";
// Takes the texture id in the same way: texture 7 gives videoPlayer/extendEvents7. Its events go
// through decodeExtendEvent, those of the other prefix through decodeVideoEvent.
inline constexpr char kExtendEventsPrefix[] = "videoPlayer/extendEvents";

// Methods.
inline constexpr char kInit[] = "init";
// The answer has to be a map; MethodChannelVideoPlayer::create throws on anything else.
inline constexpr char kCreate[] = "create";
inline constexpr char kPlay[] = "play";
inline constexpr char kPause[] = "pause";
// Sends its target under location in whole milliseconds, so 1.5 seconds goes out as 1500.
inline constexpr char kSeekTo[] = "seekTo";
// The answer has to be an integer, read as milliseconds; getPosition throws on a real number or
// null.
inline constexpr char kPosition[] = "position";
inline constexpr char kSetVolume[] = "setVolume";
inline constexpr char kSetSpeedRate[] = "setSpeedRate";
// May go out with a null texture id, as setOption may; setVolume and setLooping require a real
// one.
inline constexpr char kSetMute[] = "setMute";
inline constexpr char kSetLooping[] = "setLooping";
inline constexpr char kSetOption[] = "setOption";
// Needs param beside the key, which getOption sends as an empty text.
inline constexpr char kGetOption[] = "getOption";
// Carries no texture id, unlike setOption, so it is not tied to one player.
inline constexpr char kSetGlobalOption[] = "setGlobalOption";
inline constexpr char kGetMetaData[] = "getMetaData";
inline constexpr char kGetCurrentVideoFrame[] = "getCurrentVideoFrame";
inline constexpr char kSetBrightness[] = "setBrightness";
inline constexpr char kGetWinCurrentBrightness[] = "getWinCurrentBrightness";
inline constexpr char kGetCurrentVolumePercent[] = "getCurrentVolumePercent";
inline constexpr char kSetSystemVolume[] = "setSystemVolume";
inline constexpr char kDispose[] = "dispose";
// Separate from dispose, which does not send it; a caller that wants both has to make both calls.
inline constexpr char kReleaseExtendChannel[] = "releaseExtendChannel";
// Neither orientation method is sent on desktop platforms.
inline constexpr char kSetOrientationPortrait[] = "setOrientationPortrait";
inline constexpr char kSetOrientationLandscape[] = "setOrientationLandscape";
// Sent on iOS only.
inline constexpr char kSetSystemBar[] = "setSystemBar";

// Argument and result keys.
inline constexpr char kTextureId[] = "textureId";
inline constexpr char kLocation[] = "location";
inline constexpr char kVolume[] = "volume";
inline constexpr char kSpeed[] = "speed";
// Serves both as the argument of setMute and as a key of the create map.
inline constexpr char kMute[] = "mute";
inline constexpr char kLooping[] = "looping";
inline constexpr char kKey[] = "key";
inline constexpr char kValue[] = "value";
inline constexpr char kParam[] = "param";
inline constexpr char kFilePath[] = "filePath";
// Argument of setBrightness and setSystemVolume; the matching getters take no arguments and answer
// with a bare number.
inline constexpr char kPercent[] = "percent";
inline constexpr char kShow[] = "show";
// Keys of the create map.
inline constexpr char kAsset[] = "asset";
// Sent together with asset for an asset source; the other source types send uri in place of both.
inline constexpr char kPackage[] = "package";
inline constexpr char kUri[] = "uri";
// Sent for network and tavo sources, as null when no hint is set; a file source leaves the key
// out.
inline constexpr char kFormatHint[] = "formatHint";
inline constexpr char kHeaders[] = "headers";
inline constexpr char kIsSystemPlayer[] = "isSystemPlayer";
inline constexpr char kMultiPlayer[] = "multiPlayer";
// An object of texts, empty when there are no options, whereas headers is null when unset.
inline constexpr char kOption[] = "option";

// Keys of native events.
inline constexpr char kEvent[] = "event";
inline constexpr char kDuration[] = "duration";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
inline constexpr char kValues[] = "values";
inline constexpr char kResult[] = "result";
// Matched letter for letter with the key in the native events, so it can only change together with
// the native side.
inline constexpr char kNeedFristFrameCallback[] = "needFristFrameCallback";

// The only option read from the native player.
inline constexpr char kIsHdrOption[] = "ro.metadata.is_hdr";
// Per-player options set by the player component.
inline constexpr char kPlaybackSpeedOption[] = "rw.instance.set_playback_speed";
inline constexpr char kPreciseSeekOption[] = "rw.instance.precise_seek";
inline constexpr char kEnablePreciseSeekOption[] = "rw.instance.enable_precise_seek";
inline constexpr char kBusinessUnitOption[] = "rw.instance.business_unit";
// The value that goes with kBusinessUnitOption, not an option name itself.
inline constexpr char kBusinessUnitValue[] = "as_xi_card";
inline constexpr char kSelectSubtitleOption[] = "rw.instance.select_subtitle";

}  // namespace vexo::names

// Names of the player events a VideoPlayerController sends on its event
// stream, and the keys of their data.
namespace vexo::player_events {

// From here to onContinue each text is the name of a VideoStateEvent; the data keys further down
// are for its EventData.
inline constexpr char kOnInit[] = "onInit";
inline constexpr char kOnStart[] = "onStart";
inline constexpr char kOnPause[] = "onPause";
inline constexpr char kOnProgressUpdate[] = "onProgressUpdate";
inline constexpr char kOnComplete[] = "onComplete";
inline constexpr char kOnBufferUpdate[] = "onBufferUpdate";
inline constexpr char kOnBufferStart[] = "onBufferStart";
inline constexpr char kOnBufferEnd[] = "onBufferEnd";
inline constexpr char kOnFirstFrame[] = "onFirstFrame";
inline constexpr char kOnBufferPercent[] = "onBufferPercent";
inline constexpr char kOnError[] = "onError";
inline constexpr char kOnSubtitlesAdded[] = "onSubtitlesAdded";
inline constexpr char kOnSubtitlesRender[] = "onSubtitlesRender";
inline constexpr char kOnSubtitlesInit[] = "onSubtitlesInit";
inline constexpr char kOnSubtitlesStart[] = "onSubtitlesStart";
inline constexpr char kOnSubtitlesPause[] = "onSubtitlesPause";
inline constexpr char kOnSubtitlesStop[] = "onSubtitlesStop";
inline constexpr char kOnAudioNoDriver[] = "onAudioNoDriver";
inline constexpr char kOnCaspenLog[] = "onCaspenLog";
inline constexpr char kOnDownloadSpeed[] = "onDownloadSpeed";
inline constexpr char kOnMediaInfoT3[] = "onMediaInfoT3";
inline constexpr char kOnStat[] = "onStat";
inline constexpr char kOnSpeedChange[] = "onSpeedChange";
inline constexpr char kOnUnMute[] = "onUnMute";
inline constexpr char kOnEnterFullScreen[] = "onEnterFullScreen";
inline constexpr char kOnExitFullScreen[] = "onExitFullScreen";
inline constexpr char kOnPlayerValueUpdate[] = "onPlayerValueUpdate";
inline constexpr char kOnDestroy[] = "onDestroy";
// Sent or routed by the player controller and the overlay controls.
inline constexpr char kOnStartLoading[] = "onStartLoading";
// The one event name here without the "on" prefix, so code that picks events by that prefix would
// miss it.
inline constexpr char kBeforeDestroy[] = "beforeDestroy";
inline constexpr char kOnReplay[] = "onReplay";
inline constexpr char kOnFullScreenHide[] = "onFullScreenHide";
inline constexpr char kOnAttach[] = "onAttach";
inline constexpr char kOnPanelClick[] = "onPanelClick";
inline constexpr char kOnPanelShow[] = "onPanelShow";
inline constexpr char kOnPanelHide[] = "onPanelHide";
inline constexpr char kOnSeek[] = "onSeek";
inline constexpr char kOnLoop[] = "onLoop";
inline constexpr char kOnContinue[] = "onContinue";

// Data keys.
inline constexpr char kVideoSource[] = "videoSource";
// Same text as names::kPosition, which is a method name there and a data key here.
inline constexpr char kPosition[] = "position";
inline constexpr char kDuration[] = "duration";
inline constexpr char kResult[] = "result";
inline constexpr char kBufferRange[] = "bufferRange";
inline constexpr char kPercent[] = "percent";
inline constexpr char kSpeed[] = "speed";
inline constexpr char kValue[] = "value";
// Its entry holds a shared VideoStatObserver and not JSON, so EventData::json gives null for it;
// read it with get and the pointer type.
inline constexpr char kStatObserver[] = "statObserver";
inline constexpr char kError[] = "error";
inline constexpr char kExtra[] = "extra";
inline constexpr char kHashCode[] = "hashCode";
inline constexpr char kScene[] = "scene";
inline constexpr char kValues[] = "values";
// The scene of every start.
inline constexpr char kDefaultScene[] = "default";

}  // namespace vexo::player_events
