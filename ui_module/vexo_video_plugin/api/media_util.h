#pragma once

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "vexo_video_plugin/channel/video_event.h"

namespace vexo {

// The time label of the overlay controls: "mm:ss", or "h:mm:ss" from one
// hour on; "-: negtive" for a negative duration.
std::string duration2String(std::chrono::milliseconds duration);

// The layout limits a video texture is fitted into (infinite maxima allowed).
struct BoxConstraints {
  double minWidth = 0.0;
  double maxWidth = std::numeric_limits<double>::infinity();
  double minHeight = 0.0;
  double maxHeight = std::numeric_limits<double>::infinity();

  BoxConstraints loosen() const { return {0.0, maxWidth, 0.0, maxHeight}; }
  VideoSize constrain(VideoSize size) const;
  // The largest size the constraints allow.
  VideoSize biggest() const;
};

struct Offset {
  double dx = 0.0;
  double dy = 0.0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// How the render view places the texture: always centred, at the player
// value's aspect ratio, at full size.
struct VideoTextureFit {
  std::optional<double> aspectRatio;
  double sizeFactor = 1.0;
};

// The ratio to draw at: a finite, non-negative fit ratio as it is; positive
// infinity the box's own ratio; else the video's ratio when it has a size,
// 1.0 otherwise.
double getAspectRatio(const BoxConstraints& constraints, std::optional<double> fitRatio,
                      std::optional<VideoSize> videoSize);
// The child size at ratio `ratio` inside the loosened constraints.
VideoSize applyAspectRatio(const BoxConstraints& constraints, double ratio);
// The texture's size: the child size times the size factor, rounded up.
VideoSize getTxSize(const BoxConstraints& constraints, const VideoTextureFit& fit,
                    std::optional<VideoSize> videoSize);
// Where the texture sits: centred in the box's largest size.
Offset getTxOffset(const BoxConstraints& constraints, VideoSize textureSize);

}  // namespace vexo
