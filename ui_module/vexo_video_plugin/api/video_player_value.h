#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vexo_video_plugin/api/player_models.h"
#include "vexo_video_plugin/api/video_source.h"
#include "vexo_video_plugin/channel/json.h"
#include "vexo_video_plugin/channel/video_event.h"

namespace vexo {

// The state of one native player as its controller knows it. Immutable:
// every change makes a new value with copyWith. A plain value type.
class VideoPlayerValue {
 public:
  using Duration = std::chrono::milliseconds;

  std::optional<Duration> duration;
  std::optional<std::string> metaData;
  Duration position{0};
  std::vector<DurationRange> buffered;
  bool isPlaying = false;
  bool isPlayed = false;
  bool isLooping = false;
  bool isBuffering = false;
  bool isFirstFrame = false;
  bool needFristFrameCallback = false;
  double volume = 1.0;
  std::optional<std::string> errorDescription;
  std::optional<VideoSize> size;
  bool fullScreen = false;
  std::int64_t percent = 0;
  VideoPlaySpeed speed;
  bool disposed = false;
  std::optional<VideoSource> videoSource;
  bool completed = false;

  // What copyWith replaces; an absent field keeps the old one.
  struct Changes {
    std::optional<std::vector<DurationRange>> buffered{};
    std::optional<bool> completed{};
    std::optional<bool> disposed{};
    std::optional<Duration> duration{};
    std::optional<bool> fullScreen{};
    std::optional<bool> isBuffering{};
    std::optional<bool> isFirstFrame{};
    std::optional<bool> isLooping{};
    std::optional<bool> isPlayed{};
    std::optional<bool> isPlaying{};
    std::optional<std::string> metaData{};
    std::optional<bool> needFristFrameCallback{};
    std::optional<std::int64_t> percent{};
    std::optional<Duration> position{};
    std::optional<VideoSize> size{};
    std::optional<VideoPlaySpeed> speed{};
    std::optional<VideoSource> videoSource{};
    std::optional<double> volume{};
  };

  // A new value with the changes; errorDescription is kept and isLooping is
  // always false (looping is never turned on in this system).
  VideoPlayerValue copyWith(const Changes& changes) const;

  // The initial value with an error description.
  static VideoPlayerValue erroneous(std::string description);

  // A value with a duration counts as initialised.
  bool initialized() const { return duration.has_value(); }
  bool hasError() const { return errorDescription.has_value(); }
  // Width over height; 1.0 without a size.
  double aspectRatio() const;

  // The log form: duration, size, position, buffered, isPlaying, isLooping,
  // isBuffering, volume and errorDescription.
  std::string toString() const;
  // Every field, durations in milliseconds.
  Json toJson() const;
};

}  // namespace vexo
