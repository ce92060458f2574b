/*
 * Describes a video's play answer as nested records: ClarityData holds V2PlayData, which holds a
 * list of VideoList entries with their VideoInfo and Audio, beside the source file's Meta, the
 * last stop position and the sprite sheets. Decoding runs down this nesting: fields() pairs JSON
 * keys with members and modes, and a member that is itself a record is decoded through its own
 * fromJson. A type error in a nested record throws through the enclosing ones, so one bad audio
 * entry costs the entire play data. Members outside the tables, setCookie and headers, are
 * untouched by that walk but still take part in equality.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/model/json_model.h"
#include "vorna_video_paly/utils/http_headers.h"

// Records of the play-information answer of a cloud-drive video. Decoding is
// strict (see json_model.h); absent or null keys leave fields empty. Plain
// values, any thread.
namespace vorna {

// The audio track of one stream.
struct Audio : model::Table<Audio> {
  // Number keeps the kind that arrived: 12 is held as an integer and 12.5 as a real. The two kinds
  // never compare equal, not even 12 and 12.0.
  std::optional<Number> duration;
  // Stricter than VideoInfo::bitrate, whose Number takes both kinds: here 128000.0 is read and
  // 128000 throws.
  std::optional<double> bitrate;  // a real number; an integer is a type error
  std::optional<std::string> codec;
  std::optional<Number> channels;

  static auto fields() {
    using namespace model;
    // Entries are decoded in this order, so with two bad values the error names the earlier one.
    return std::tuple{field("duration", &Audio::duration), field("bitrate", &Audio::bitrate),
                      field("codec", &Audio::codec), field("channels", &Audio::channels)};
  }
  bool operator==(const Audio&) const = default;
};

// The stream of one resolution. Not the player's own video information.
struct VideoInfo : model::Table<VideoInfo> {
  std::optional<Number> duration;
  std::optional<Number> size;
  std::optional<std::string> format;
  std::optional<Number> width;
  std::optional<Number> height;
  std::optional<Number> bitrate;
  std::optional<std::string> codec;
  std::optional<Number> fps;
  std::optional<Number> rotate;
  // A nested record: when it is empty, toJson omits the key, while an empty codec is written as
  // null.
  std::optional<Audio> audio;
  std::optional<Number> updateTime;
  std::optional<std::string> url;  // the address the player opens
  // The accessor below takes the plain name, and a class cannot have a data member and a method of
  // the same name.
  std::optional<std::string> _resolution;
  std::optional<std::string> hlsType;
  // Takes a JSON true or false; a 0 or 1 throws.
  std::optional<bool> success;
  std::optional<bool> finish;

  // Returns a reference into this record, so it must not outlive it; empty when the key was absent
  // or null.
  const std::optional<std::string>& resolution() const { return _resolution; }

  static auto fields() {
    using namespace model;
    using V = VideoInfo;
    return std::tuple{field("duration", &V::duration),
                      field("size", &V::size),
                      field("format", &V::format),
                      field("width", &V::width),
                      field("height", &V::height),
                      field("bitrate", &V::bitrate),
                      field("codec", &V::codec),
                      field("fps", &V::fps),
                      field("rotate", &V::rotate),
                      field("audio", &V::audio),
                      field("update_time", &V::updateTime),
                      field("url", &V::url),
                      field("resolution", &V::_resolution),
                      field("hls_type", &V::hlsType),
                      field("success", &V::success),
                      field("finish", &V::finish)};
  }
  bool operator==(const VideoInfo&) const = default;
};

// One resolution of the video.
struct VideoList : model::Table<VideoList> {
  std::optional<std::string> _resolution;  // "low", "normal", "high", "super", "2k", ...
  // An entry without video_info still decodes, so check this before reaching for the url.
  std::optional<VideoInfo> videoInfo;
  std::optional<std::string> transStatus;  // "success", "raw", "transcoding", "fail"
  // Empty is a third state beside true and false. Testing the optional itself asks whether the key
  // came, not whether the video is playable.
  std::optional<bool> accessable;          // playable now
  std::optional<std::string> supportsFormat;

  const std::optional<std::string>& resolution() const { return _resolution; }

  static auto fields() {
    using namespace model;
    return std::tuple{
        field("resolution", &VideoList::_resolution), field("video_info", &VideoList::videoInfo),
        field("trans_status", &VideoList::transStatus), field("accessable", &VideoList::accessable),
        field("supports_format", &VideoList::supportsFormat)};
  }
  bool operator==(const VideoList&) const = default;
};

// The source file's media description.
struct Meta : model::Table<Meta> {
  std::optional<Number> duration;
  std::optional<Number> size;
  std::optional<std::string> format;
  std::optional<Number> width;
  std::optional<Number> height;
  std::optional<Number> bitrate;
  std::optional<std::string> codec;
  // Both 25 and 29.97 decode, the first kept as an integer and the second as a real.
  std::optional<Number> fps;
  std::optional<Number> rotate;

  static auto fields() {
    using namespace model;
    return std::tuple{field("duration", &Meta::duration), field("size", &Meta::size),
                      field("format", &Meta::format),     field("width", &Meta::width),
                      field("height", &Meta::height),     field("bitrate", &Meta::bitrate),
                      field("codec", &Meta::codec),       field("fps", &Meta::fps),
                      field("rotate", &Meta::rotate)};
  }
  bool operator==(const Meta&) const = default;
};

// Where the user last stopped (lenient, 0 when absent).
struct VideoLastPlayInfo : model::Table<VideoLastPlayInfo> {
  // A decoded 0 can mean a stop at the very start or a missing key; the record does not keep the
  // difference.
  std::optional<std::int64_t> time;

  static auto fields() {
    return std::tuple{model::field("time", &VideoLastPlayInfo::time, model::kLenient)};
  }
  bool operator==(const VideoLastPlayInfo&) const = default;
};

// One sprite sheet of hover previews.
struct PreviewSpriteInfos : model::Table<PreviewSpriteInfos> {
  std::optional<std::string> url;
  // Decoding does not compare this with the length of times, so take index bounds from the list
  // itself.
  std::optional<std::int64_t> frameCount;
  // An absent or null key throws, but an empty list passes. Items are strict too: [0, 5] decodes
  // and [0, null] throws.
  std::optional<std::vector<std::int64_t>> times;  // required

  static auto fields() {
    using namespace model;
    return std::tuple{field("url", &PreviewSpriteInfos::url),
                      field("frame_count", &PreviewSpriteInfos::frameCount),
                      field("times", &PreviewSpriteInfos::times, kRequired)};
  }
  bool operator==(const PreviewSpriteInfos&) const = default;
};

// The sprite sheets for hover previews on the progress bar.
struct SeekPreviewData : model::Table<SeekPreviewData> {
  std::optional<std::int64_t> totalFrameCount;
  std::optional<std::int64_t> totalSpriteCount;
  std::optional<std::int64_t> frameWidth;
  std::optional<std::int64_t> frameHeight;
  // No range is checked for the row and column counts, so code that divides by them has to handle
  // an empty value and 0.
  std::optional<std::int64_t> spriteRow;
  std::optional<std::int64_t> spriteColumn;
  // Null counts as absent. After decoding the optional is therefore set, while in a default-built
  // record it is not.
  std::optional<std::vector<PreviewSpriteInfos>> previewSpriteInfos;  // empty when absent

  static auto fields() {
    using namespace model;
    using S = SeekPreviewData;
    return std::tuple{field("total_frame_count", &S::totalFrameCount),
                      field("total_sprite_count", &S::totalSpriteCount),
                      field("frame_width", &S::frameWidth),
                      field("frame_height", &S::frameHeight),
                      field("sprite_row", &S::spriteRow),
                      field("sprite_column", &S::spriteColumn),
                      field("preview_sprite_infos", &S::previewSpriteInfos, kEmptyListWhenAbsent)};
  }
  bool operator==(const SeekPreviewData&) const = default;
};

// The play data of a play-information answer.
struct V2PlayData : model::Table<V2PlayData> {
  std::optional<std::string> defaultResolution;
  std::optional<std::string> originDefaultResolution;
  // No list and an empty list stay distinct both ways: [] decodes to a set, empty vector and is
  // written as [], while an unset optional is left out of the output.
  std::optional<std::vector<VideoList>> videoList;  // absent key: no list at all
  std::optional<std::string> fileName;
  std::optional<Number> nameSpace;
  std::optional<Number> size;
  std::optional<std::string> thumbnail;
  std::optional<std::string> objKey;
  std::optional<Meta> meta;
  // A missing key is read as an empty map, which VideoLastPlayInfo decodes to time 0.
  std::optional<VideoLastPlayInfo> lastPlayInfo;   // always present after decoding
  // The leniency covers the map, not its contents: {} leaves this empty, {"frame_width": 160} sets
  // it with an empty sprite list, and a text as frame_width still throws.
  std::optional<SeekPreviewData> seekPreviewData;  // only for a non-empty map
  // Has no entry in fields(), so it stays empty after decoding until it is set separately, and
  // toJson does not write it.
  std::optional<std::string> setCookie;            // the answer's set-cookie text

  static auto fields() {
    using namespace model;
    using D = V2PlayData;
    return std::tuple{field("default_resolution", &D::defaultResolution),
                      field("origin_default_resolution", &D::originDefaultResolution),
                      field("video_list", &D::videoList),
                      field("file_name", &D::fileName),
                      field("name_space", &D::nameSpace),
                      field("size", &D::size),
                      field("thumbnail", &D::thumbnail),
                      field("obj_key", &D::objKey),
                      field("meta", &D::meta),
                      field("last_play_info", &D::lastPlayInfo, kLenient),
                      field("seek_preview_data", &D::seekPreviewData, kLenientNonEmpty)};
  }
  bool operator==(const V2PlayData&) const = default;
};

// Seconds to wait before asking again while the video is transcoded; 0: final.
struct V2PlayMetaData : model::Table<V2PlayMetaData> {
  std::optional<std::int64_t> tqGap;

  // The fallback serves records built without decoding; a decoded one has tqGap set.
  std::int64_t tq_gap() const { return tqGap.value_or(0); }
  static auto fields() {
    return std::tuple{model::field("tq_gap", &V2PlayMetaData::tqGap, model::kLenient)};
  }
  bool operator==(const V2PlayMetaData&) const = default;
};

// Answer of the play-information call.
struct ClarityData {
  std::optional<std::int64_t> status;
  // A missing code leaves this empty, and an empty optional does not compare equal to 0, so it
  // does not pass for success.
  std::optional<std::int64_t> code;  // 0 = success
  std::optional<std::string> message;
  std::optional<std::int64_t> timestamp;
  std::optional<V2PlayData> data;
  std::optional<V2PlayMetaData> metaData;  // always present after decoding
  std::optional<HttpHeaders> headers;      // set by the request, not decoded

  static auto fields() {
    using namespace model;
    using C = ClarityData;
    // The lenient mode turns a missing metadata key into a record with tqGap 0, which reads as
    // final. With kNoWrite the table walk leaves the key out of the output, so a gap does not
    // survive writing and reading back.
    return std::tuple{
        field("status", &C::status),   field("code", &C::code),
        field("message", &C::message), field("timestamp", &C::timestamp),
        field("data", &C::data),       field("metadata", &C::metaData, kLenient | kNoWrite)};
  }
  // Declared here because ClarityData does not derive from Table. Having fields() is enough to
  // make it a model::Record, which the generic reader accepts.
  static ClarityData fromJson(const Json& json);
  // Throws std::logic_error when `data` is absent.
  Json toJson() const;
  // Compares headers and the nested cookie text as well, so two answers with the same body can
  // differ.
  bool operator==(const ClarityData&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<Audio>;
// A new Table record needs an instantiation in models.cpp too, or its callers compile and then
// fail to link. ClarityData has no line here because its fromJson and toJson are its own members.
extern template struct model::Table<VideoInfo>;
extern template struct model::Table<VideoList>;
extern template struct model::Table<Meta>;
extern template struct model::Table<VideoLastPlayInfo>;
extern template struct model::Table<PreviewSpriteInfos>;
extern template struct model::Table<SeekPreviewData>;
extern template struct model::Table<V2PlayData>;
extern template struct model::Table<V2PlayMetaData>;

}  // namespace vorna
