/*
 * Formats time labels and works out the size and place of a video texture in its box. getTxSize()
 * picks a ratio, fits a child of that ratio into the box and scales it; getTxOffset() then centres
 * the result.
 */
#include "vexo_video_plugin/api/media_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vexo {

std::string duration2String(std::chrono::milliseconds duration) {
  if (duration.count() < 0) return "-: negtive";
  // Part seconds are cut off: 3,725,900 ms is 3725 s and reads "1:02:05", while 65,000 ms reads
  // "01:05".
  const auto totalSeconds = duration.count() / 1000;
  const auto hours = totalSeconds / 3600;
  const auto minutes = totalSeconds / 60 % 60;
  const auto seconds = totalSeconds % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{:02}:{:02}", minutes, seconds);
}

VideoSize BoxConstraints::constrain(VideoSize size) const {
  return {std::clamp(size.width, minWidth, maxWidth),
          std::clamp(size.height, minHeight, maxHeight)};
}

VideoSize BoxConstraints::biggest() const {
  return constrain({maxWidth, maxHeight});
}

double getAspectRatio(const BoxConstraints& constraints, std::optional<double> fitRatio,
                      std::optional<VideoSize> videoSize) {
  // A negative or NaN ratio fails this test and falls through to the video's own ratio.
  if (fitRatio && *fitRatio >= 0.0) {
    if (std::isfinite(*fitRatio)) return *fitRatio;
    if (std::isinf(*fitRatio)) return constraints.maxWidth / constraints.maxHeight;
  }
  if (videoSize && videoSize->width > 0.0 && videoSize->height > 0.0) {
    return videoSize->width / videoSize->height;
  }
  return 1.0;
}

VideoSize applyAspectRatio(const BoxConstraints& given, double ratio) {
  const BoxConstraints c = given.loosen();
  double width = c.maxWidth;
  double height = width / ratio;
  // Without a width limit the height leads: a limit of 300 at ratio 2 gives 600 by 300.
  if (!std::isfinite(c.maxWidth)) {
    height = c.maxHeight;
    width = height * ratio;
  }
  if (width > c.maxWidth) {
    width = c.maxWidth;
    height = width / ratio;
  }
  // A box of 400 by 100 at ratio 2 first gives 400 by 200; the height is then cut to 100 and the
  // width follows to 200.
  if (height > c.maxHeight) {
    height = c.maxHeight;
    width = height * ratio;
  }
  if (width < c.minWidth) {
    width = c.minWidth;
    height = width / ratio;
  }
  if (height < c.minHeight) {
    height = c.minHeight;
    width = height * ratio;
  }
  return c.constrain({width, height});
}

VideoSize getTxSize(const BoxConstraints& constraints, const VideoTextureFit& fit,
                    std::optional<VideoSize> videoSize) {
  const VideoSize child =
      applyAspectRatio(constraints, getAspectRatio(constraints, fit.aspectRatio, videoSize));
  return {std::ceil(child.width * fit.sizeFactor), std::ceil(child.height * fit.sizeFactor)};
}

Offset getTxOffset(const BoxConstraints& constraints, VideoSize textureSize) {
  const VideoSize box = constraints.biggest();
  // Negative when the texture is larger than the box, which a size factor above 1 can bring about;
  // it then overhangs equally on both sides.
  return {(box.width - textureSize.width) / 2.0, (box.height - textureSize.height) / 2.0};
}

}  // namespace vexo
