/*
 * Derives new player states from old ones and renders a state as log text or JSON. An update goes
 * through copyWith, which leaves the source object untouched and returns a changed copy, while
 * erroneous starts again from a default state. Both output methods read the fields directly and
 * write absent optionals as null.
 */
#include "vexo_video_plugin/api/video_player_value.h"

#include <fmt/format.h>

namespace vexo {
namespace {

// An empty optional means "not given", so false or zero can still be set explicitly: a given
// volume of 0.0 replaces 1.0.
template <class T>
void takeValue(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

std::string durationText(const std::optional<std::chrono::milliseconds>& duration) {
  return duration ? fmt::format("{}ms", duration->count()) : "null";
}

}  // namespace

// Starts from a full copy, so a field without a line below, such as errorDescription, carries over
// unchanged.
VideoPlayerValue VideoPlayerValue::copyWith(const Changes& c) const {
  VideoPlayerValue next = *this;
  takeValue(next.buffered, c.buffered);
  takeValue(next.completed, c.completed);
  takeValue(next.disposed, c.disposed);
  // The target is itself optional here, and an empty change keeps the old value, so a known
  // duration can't be cleared through this method.
  if (c.duration) next.duration = c.duration;
  takeValue(next.fullScreen, c.fullScreen);
  takeValue(next.isBuffering, c.isBuffering);
  takeValue(next.isFirstFrame, c.isFirstFrame);
  takeValue(next.isPlayed, c.isPlayed);
  takeValue(next.isPlaying, c.isPlaying);
  if (c.metaData) next.metaData = c.metaData;
  takeValue(next.needFristFrameCallback, c.needFristFrameCallback);
  takeValue(next.percent, c.percent);
  takeValue(next.position, c.position);
  if (c.size) next.size = c.size;
  takeValue(next.speed, c.speed);
  if (c.videoSource) next.videoSource = c.videoSource;
  takeValue(next.volume, c.volume);
  next.isLooping = false;
  return next;
}

// Nothing of an earlier state survives: duration, size and position return to their defaults.
VideoPlayerValue VideoPlayerValue::erroneous(std::string description) {
  VideoPlayerValue value;
  value.errorDescription = std::move(description);
  return value;
}

double VideoPlayerValue::aspectRatio() const {
  // An unknown size or zero height gives a square ratio and avoids dividing by zero; 1920 by 1080
  // gives about 1.78.
  if (!size || size->height == 0.0) return 1.0;
  return size->width / size->height;
}

std::string VideoPlayerValue::toString() const {
  std::string ranges;
  // The separator is added only once text exists, so the list has no leading comma.
  for (const auto& range : buffered) ranges += (ranges.empty() ? "" : ", ") + range.toString();
  return fmt::format(
      "VideoPlayerValue(duration: {}, size: {}, position: {}ms, buffered: [{}], isPlaying: {}, "
      "isLooping: {}, "
      "isBuffering: {}, volume: {}, errorDescription: {})",
      durationText(duration),
      size ? fmt::format("Size({}, {})", size->width, size->height) : "null", position.count(),
      ranges, isPlaying, isLooping, isBuffering, volume, errorDescription.value_or("null"));
}

Json VideoPlayerValue::toJson() const {
  Json ranges = Json::array();
  // Each range becomes a two-number array, so 0 to 5000 is written as [0,5000].
  for (const auto& range : buffered) ranges.push_back({range.start.count(), range.end.count()});
  return Json{
      {"duration", duration ? Json(duration->count()) : Json(nullptr)},
      {"metaData", metaData ? Json(*metaData) : Json(nullptr)},
      {"position", position.count()},
      {"buffered", ranges},
      {"isPlaying", isPlaying},
      {"isPlayed", isPlayed},
      {"isLooping", isLooping},
      {"isBuffering", isBuffering},
      {"isFirstFrame", isFirstFrame},
      {"needFristFrameCallback", needFristFrameCallback},
      {"volume", volume},
      {"errorDescription", errorDescription ? Json(*errorDescription) : Json(nullptr)},
      {"size", size ? Json{{"width", size->width}, {"height", size->height}} : Json(nullptr)},
      {"fullScreen", fullScreen},
      {"percent", percent},
      {"speed", speed.speed},
      {"disposed", disposed},
      {"videoSource", videoSource ? videoSource->toJson() : Json(nullptr)},
      {"completed", completed}};
}

}  // namespace vexo
