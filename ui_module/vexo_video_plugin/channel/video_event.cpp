/*
 * Turns the maps sent by the native player into VideoEvent values. Both public decoders hand their
 * own table to decodeWith, where the event name picks a row and the row gives the type and the
 * fields to read. A name that is not in the table is no error and yields an event of type unknown,
 * while a map without a required field comes back as an error that holds its dump. The tables are
 * constant once built, so decoding one event does not affect the next.
 */
#include "vexo_video_plugin/channel/video_event.h"

#include <fmt/format.h>

#include <functional>
#include <map>

#include "vexo_video_plugin/channel/channel_names.h"

namespace vexo {
namespace {

using Decoded = std::expected<VideoEvent, EventDecodeError>;

// What each event name takes from its map.
enum class Fields { none, raw, initialized, bufferingUpdate, size };

// Pairs the type an event name stands for with the group of fields that decodeWith reads for it.
struct Row {
  VideoEventType type;
  Fields fields;
};

// Built on the first call and shared by later ones. A new native event needs a row here, or it
// decodes as unknown; "onDestroy" has no row, so on this channel it is unknown too.
const std::map<std::string, Row, std::less<>>& mainTable() {
  static const std::map<std::string, Row, std::less<>> table{
      {"initialized", {VideoEventType::initialized, Fields::initialized}},
      {"completed", {VideoEventType::completed, Fields::none}},
      {"bufferingUpdate", {VideoEventType::bufferingUpdate, Fields::bufferingUpdate}},
      {"bufferingStart", {VideoEventType::bufferingStart, Fields::none}},
      {"bufferingEnd", {VideoEventType::bufferingEnd, Fields::none}},
      {"firstFrame", {VideoEventType::firstFrame, Fields::size}},
      {"bufferPercent", {VideoEventType::bufferPercent, Fields::raw}},
      {"onStart", {VideoEventType::onStart, Fields::none}},
      {"onPause", {VideoEventType::onPause, Fields::none}},
      {"onError", {VideoEventType::onError, Fields::raw}},
      {"onStat", {VideoEventType::onStat, Fields::raw}},
      {"subtitlesAdded", {VideoEventType::subtitlesAdded, Fields::raw}},
      {"subtitlesInit", {VideoEventType::subtitlesInit, Fields::none}},
      {"subtitlesStart", {VideoEventType::subtitlesStart, Fields::none}},
      {"subtitlesPause", {VideoEventType::subtitlesPause, Fields::none}},
      {"subtitlesStop", {VideoEventType::subtitlesStop, Fields::none}},
      {"subtitlesRender", {VideoEventType::subtitlesRender, Fields::raw}},
      {"onAudioNoDriver", {VideoEventType::onAudioNoDriver, Fields::none}},
      {"onCaspenLog", {VideoEventType::onCaspenLog, Fields::raw}},
      {"onDownloadSpeed", {VideoEventType::onDownloadSpeed, Fields::raw}},
      {"onMediaInfoT3", {VideoEventType::onMediaInfoT3, Fields::raw}},
  };
  return table;
}

// "onStat" is in both tables, but a name listed just in mainTable, such as "completed", decodes as
// unknown here.
const std::map<std::string, Row, std::less<>>& extendTable() {
  static const std::map<std::string, Row, std::less<>> table{
      {"onStat", {VideoEventType::onStat, Fields::raw}},
      {"onDestroy", {VideoEventType::onDestroy, Fields::none}},
  };
  return table;
}

// Accepts integers and reals alike. A missing or non-numeric value gives 0.0 and no error, so a
// decoded size can be 0 by 0.
double dimension(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<double>() : 0.0;
}

VideoSize sizeOf(const Json& map) {
  return {dimension(map, names::kWidth), dimension(map, names::kHeight)};
}

// Reads [[0,5000],[8000,9000]] as two ranges in milliseconds. One bad entry, such as [0] or
// [0,1.5], rejects the whole list, while an empty array is valid and gives an empty vector.
std::optional<std::vector<DurationRange>> rangesOf(const Json& values) {
  if (!values.is_array()) return std::nullopt;
  std::vector<DurationRange> ranges;
  for (const auto& pair : values) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
        !pair[1].is_number_integer()) {
      return std::nullopt;
    }
    ranges.push_back({std::chrono::milliseconds(pair[0].get<std::int64_t>()),
                      std::chrono::milliseconds(pair[1].get<std::int64_t>())});
  }
  return ranges;
}

Decoded decodeWith(const std::map<std::string, Row, std::less<>>& table, const Json& map) {
  if (!map.is_object())
    return std::unexpected(EventDecodeError{"event is not a map: " + map.dump()});
  VideoEvent event;
  const auto name = map.find(names::kEvent);
  // A missing or non-string name takes the same path as an unlisted one, through table.end().
  const auto row =
      name != map.end() && name->is_string() ? table.find(name->get<std::string>()) : table.end();
  if (row == table.end()) return event;  // unknown, no fields
  event.eventType = row->second.type;
  switch (row->second.fields) {
    case Fields::none:
      break;
    case Fields::raw:
      event.raw = map;
      break;
    case Fields::initialized: {
      const auto duration = map.find(names::kDuration);
      // 5000 passes; 5000.0, "5000" and a missing key fail. The size below is not required in this
      // way.
      if (duration == map.end() || !duration->is_number_integer()) {
        return std::unexpected(
            EventDecodeError{"initialized without an integer duration: " + map.dump()});
      }
      event.duration = std::chrono::milliseconds(duration->get<std::int64_t>());
      event.size = sizeOf(map);
      event.raw = map;
      break;
    }
    case Fields::bufferingUpdate: {
      const auto values = map.find(names::kValues);
      // A missing key and a malformed list both become nullopt, so the one test below covers them.
      auto ranges = values == map.end() ? std::nullopt : rangesOf(*values);
      if (!ranges) {
        return std::unexpected(
            EventDecodeError{"bufferingUpdate without a list of ranges: " + map.dump()});
      }
      event.buffered = std::move(ranges);
      event.raw = map;
      break;
    }
    case Fields::size:
      event.size = sizeOf(map);
      event.raw = map;
      break;
  }
  return event;
}

}  // namespace

// VideoFormat::other leaves the switch and shares the final return with values outside the enum.
std::string_view formatHintText(VideoFormat format) {
  switch (format) {
    case VideoFormat::ss:
      return "ss";
    case VideoFormat::hls:
      return "hls";
    case VideoFormat::dash:
      return "dash";
    case VideoFormat::other:
      break;
  }
  return "other";
}

std::string DurationRange::toString() const {
  return fmt::format("DurationRange(start: {}ms, end: {}ms)", start.count(), end.count());
}

// Must use no field that operator== ignores, or equal events could hash differently; this is why
// raw is left out. An absent field adds 0, so it may collide with a present one, which equality
// then tells apart. The shift on the height makes 640 by 360 and 360 by 640 differ in general, and
// the factor 31 makes the order of ranges count.
std::size_t VideoEvent::hash() const {
  std::size_t h = std::hash<int>()(static_cast<int>(eventType));
  h ^= duration ? std::hash<long long>()(duration->count()) : 0;
  h ^= size ? std::hash<double>()(size->width) ^ (std::hash<double>()(size->height) << 1) : 0;
  if (buffered) {
    std::size_t list = 0;
    for (const auto& range : *buffered) {
      list = list * 31 + std::hash<long long>()(range.start.count()) * 7 +
             std::hash<long long>()(range.end.count());
    }
    h ^= list;
  }
  return h;
}

Decoded decodeVideoEvent(const Json& map) {
  return decodeWith(mainTable(), map);
}

Decoded decodeExtendEvent(const Json& map) {
  return decodeWith(extendTable(), map);
}

}  // namespace vexo
