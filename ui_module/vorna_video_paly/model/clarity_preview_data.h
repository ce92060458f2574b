#pragma once

#include <optional>
#include <string>

#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/json_model.h"

// Records of the share-preview play answer. Plain values, any thread.
namespace vorna {

// The stream of a previewed video; the keys of VideoInfo from "duration" to
// "update_time", then its own. It has no "hls_type".
struct PreviewPlayInfo : model::Table<PreviewPlayInfo> {
  std::optional<Number> duration;
  std::optional<Number> size;
  std::optional<std::string> format;
  std::optional<Number> width;
  std::optional<Number> height;
  std::optional<Number> bitrate;
  std::optional<std::string> codec;
  std::optional<Number> fps;
  std::optional<Number> rotate;
  std::optional<Audio> audio;
  std::optional<Number> updateTime;
  std::optional<std::string> fileFormat;
  std::optional<std::string> url;
  std::optional<std::string> _resolution;
  std::optional<bool> finish;
  std::optional<bool> success;

  const std::optional<std::string>& resolution() const { return _resolution; }

  static auto fields() {
    using namespace model;
    using P = PreviewPlayInfo;
    return std::tuple{field("duration", &P::duration),
                      field("size", &P::size),
                      field("format", &P::format),
                      field("width", &P::width),
                      field("height", &P::height),
                      field("bitrate", &P::bitrate),
                      field("codec", &P::codec),
                      field("fps", &P::fps),
                      field("rotate", &P::rotate),
                      field("audio", &P::audio),
                      field("update_time", &P::updateTime),
                      field("file_format", &P::fileFormat),
                      field("url", &P::url),
                      field("resolution", &P::_resolution),
                      field("finish", &P::finish),
                      field("success", &P::success)};
  }
  bool operator==(const PreviewPlayInfo&) const = default;
};

struct PreviewVideoData : model::Table<PreviewVideoData> {
  std::optional<Number> duration;
  std::optional<std::string> previewUrl;
  std::optional<PreviewPlayInfo> playInfo;
  std::optional<bool> accessable;
  std::optional<std::string> transStatus;
  std::optional<std::string> setCookie;  // the answer's set-cookie text, not written

  static auto fields() {
    using namespace model;
    using P = PreviewVideoData;
    return std::tuple{field("duration", &P::duration), field("preview_url", &P::previewUrl),
                      field("play_info", &P::playInfo), field("accessable", &P::accessable),
                      field("trans_status", &P::transStatus)};
  }
  bool operator==(const PreviewVideoData&) const = default;
};

struct PreviewMetadata : model::Table<PreviewMetadata> {
  std::optional<std::string> tGroup;

  static auto fields() { return std::tuple{model::field("_t_group", &PreviewMetadata::tGroup)}; }
  bool operator==(const PreviewMetadata&) const = default;
};

// Answer of the share-preview call.
struct ClarityPreviewData : model::Table<ClarityPreviewData> {
  std::optional<Number> status;
  std::optional<std::int64_t> code;  // 0 = success
  std::optional<std::string> message;
  std::optional<Number> timestamp;
  std::optional<PreviewVideoData> data;
  std::optional<PreviewMetadata> metadata;

  static auto fields() {
    using namespace model;
    using C = ClarityPreviewData;
    return std::tuple{field("status", &C::status),   field("code", &C::code),
                      field("message", &C::message), field("timestamp", &C::timestamp),
                      field("data", &C::data),       field("metadata", &C::metadata)};
  }

  // The preview as the one-entry resolution list form of a play answer;
  // nothing without data or play information. Throws JsonTypeError when the
  // data has play information but no "accessable".
  std::optional<VideoList> getVideoList() const;
  bool operator==(const ClarityPreviewData&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<PreviewPlayInfo>;
extern template struct model::Table<PreviewVideoData>;
extern template struct model::Table<PreviewMetadata>;
extern template struct model::Table<ClarityPreviewData>;

}  // namespace vorna
