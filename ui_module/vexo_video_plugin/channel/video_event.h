#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_video_plugin/channel/json.h"

namespace vexo {

// How a player finds its media.
enum class DataSourceType { asset, network, file, tavo };

// Format hint of a network player; no player of the system sets one.
enum class VideoFormat { ss, hls, dash, other };
std::string_view formatHintText(VideoFormat format);

// What "create" describes. A plain value type.
struct DataSource {
  DataSourceType sourceType = DataSourceType::network;
  std::optional<std::string> uri;
  std::optional<VideoFormat> formatHint;
  std::optional<std::string> asset;
  std::optional<std::string> package;
  bool mute = false;
  std::optional<bool> isSystemPlayer;
  std::optional<std::map<std::string, std::string>> headers;
  bool multiPlayer = false;
  std::map<std::string, std::string> option;
};

// Width and height of a video, in pixels as real numbers.
struct VideoSize {
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// A range of buffered media.
struct DurationRange {
  std::chrono::milliseconds start{0};
  std::chrono::milliseconds end{0};
  friend bool operator==(const DurationRange&, const DurationRange&) = default;
  // "DurationRange(start: <ms>ms, end: <ms>ms)".
  std::string toString() const;
};

enum class VideoEventType {
  initialized,
  completed,
  bufferingUpdate,
  bufferingStart,
  bufferingEnd,
  unknown,
  firstFrame,
  bufferPercent,
  onStart,
  onPause,
  onError,
  onStat,
  onDestroy,
  subtitlesAdded,
  subtitlesInit,
  subtitlesStart,
  subtitlesPause,
  subtitlesStop,
  subtitlesRender,
  onAudioNoDriver,
  onCaspenLog,
  onDownloadSpeed,
  onMediaInfoT3,
};

// One decoded native event. The raw map takes no part in equality or the hash.
struct VideoEvent {
  VideoEventType eventType = VideoEventType::unknown;
  std::optional<std::chrono::milliseconds> duration;
  std::optional<VideoSize> size;
  std::optional<std::vector<DurationRange>> buffered;
  Json raw = Json::object();

  friend bool operator==(const VideoEvent& a, const VideoEvent& b) {
    return a.eventType == b.eventType && a.duration == b.duration && a.size == b.size &&
           a.buffered == b.buffered;
  }
  std::size_t hash() const;
};

// Why an event could not be decoded.
struct EventDecodeError {
  std::string message;
};

// Decoding of the two event channels' maps. A map that is not an object, an
// "initialized" without an integer "duration" and a "bufferingUpdate" whose
// "values" is not a list of two-integer lists fail.
std::expected<VideoEvent, EventDecodeError> decodeVideoEvent(const Json& map);
std::expected<VideoEvent, EventDecodeError> decodeExtendEvent(const Json& map);

}  // namespace vexo
