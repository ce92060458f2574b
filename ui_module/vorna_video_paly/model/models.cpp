// Hand-written parts of the answer records: the code-gated audio answers,
// writing answers that need their data, the preview's resolution entry and
// the resolution level table.
#include <array>
#include <stdexcept>
#include <utility>

#include "vorna_video_paly/model/audio_data.h"
#include "vorna_video_paly/model/audio_list_data.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/model/clarity_preview_data.h"
#include "vorna_video_paly/model/cloud_video_const.h"
#include "vorna_video_paly/model/file_info_data.h"
#include "vorna_video_paly/model/json_codec.h"
#include "vorna_video_paly/model/upload_pre_data.h"

namespace vorna {
namespace {

constexpr const char* kNoData = "the answer has no data";

// Decodes the header fields of an answer, then, when `code` is 0, lets
// `readBody` read the code-gated keys.
template <class R, class ReadBody>
R decodeGated(const Json& json, ReadBody readBody) {
  // The table's fields are decoded first because `code` is among them and decides the rest. With a
  // nonzero `code` the gated keys are not looked at, so an error answer with missing or malformed
  // data gets past this step.
  R record = model::decodeRecord<R>(json);
  if (record.code == 0) readBody(json.get_ref<const JsonMap&>(), record);
  return record;
}

// Makes an absent key look the same as an explicit null by returning a reference to one shared
// null value, so callers need a single is_null() check. For a key that is found, the reference
// points into `map` and must not outlive it.
const Json& valueAt(const JsonMap& map, const char* key) {
  static const Json null;
  auto found = map.find(key);
  return found == map.end() ? null : found->second;
}

template <class T>
T requiredValue(const JsonMap& map, const char* key) {
  const Json& value = valueAt(map, key);
  if (value.is_null()) model::typeError(key, "a value (the key is required)");
  return model::decodeValue<T>(value, key);
}

// Checks for data before anything is encoded, so a record without it gives std::logic_error and no
// partial answer. The audio writers also rely on this check when they dereference `data`
// afterwards.
template <class R>
Json withData(const R& record) {
  if (!record.data) throw std::logic_error(kNoData);
  return model::encodeRecord(record);
}

struct LevelId {
  CloudVideoResolutionLevel level;
  const char* id;
  const char* name;
};
// toString and idFromLevel index this table with the enumerator's numeric value, so the rows must
// stay in that order, starting at 0: TwoK has to be 4 to reach "2k". levelFromId searches by id
// and does not depend on the order.
constexpr std::array<LevelId, 8> kLevels{{
    {CloudVideoResolutionLevel::Low, "low", "Low"},
    {CloudVideoResolutionLevel::Normal, "normal", "Normal"},
    {CloudVideoResolutionLevel::High, "high", "High"},
    {CloudVideoResolutionLevel::Super, "super", "Super"},
    {CloudVideoResolutionLevel::TwoK, "2k", "TwoK"},
    {CloudVideoResolutionLevel::FourK, "4k", "FourK"},
    {CloudVideoResolutionLevel::AI, "ai", "AI"},
    {CloudVideoResolutionLevel::DolbyVision, "dolby_vision", "DolbyVision"},
}};

}  // namespace

// Every record's fromJson and toJson, declared `extern template` beside it.
template struct model::Table<Extra>;
// A record whose header declares `extern template` needs its line here, otherwise its members stay
// undefined at link time.
template struct model::Table<FileInfo>;
template struct model::Table<LastPlayInfo>;
template struct model::Table<AudioRequestDataList>;
template struct model::Table<AudioListData::Metadata>;
template struct model::Table<EventExtra>;
template struct model::Table<AudioRequestData>;
template struct model::Table<AudioData::Metadata>;
template struct model::Table<Audio>;
template struct model::Table<VideoInfo>;
template struct model::Table<VideoList>;
template struct model::Table<Meta>;
template struct model::Table<VideoLastPlayInfo>;
template struct model::Table<PreviewSpriteInfos>;
template struct model::Table<SeekPreviewData>;
template struct model::Table<V2PlayData>;
template struct model::Table<V2PlayMetaData>;
template struct model::Table<PreviewPlayInfo>;
template struct model::Table<PreviewVideoData>;
template struct model::Table<PreviewMetadata>;
template struct model::Table<ClarityPreviewData>;
template struct model::Table<UploadAuth>;
template struct model::Table<Callback>;
template struct model::Table<FileStruct>;
template struct model::Table<UploadPreData>;

ClarityData ClarityData::fromJson(const Json& json) {
  return model::decodeRecord<ClarityData>(json);
}

FileInfoResult FileInfoResult::fromJson(const Json& json) {
  return model::decodeRecord<FileInfoResult>(json);
}

Json ClarityData::toJson() const {
  return withData(*this);
}

Json FileInfoResult::toJson() const {
  return withData(*this);
}

// Turns the preview's play information into an ordinary resolution entry. Without data or
// play_info there is no entry; `accessable` is checked only once play_info is known to be there.
std::optional<VideoList> ClarityPreviewData::getVideoList() const {
  if (!data || !data->playInfo) return std::nullopt;
  if (!data->accessable) model::typeError("accessable", "a flag (required with play_info)");
  VideoList entry;
  entry._resolution = data->playInfo->resolution();
  // The conversion goes through JSON, so fields pass from one record type to the other by key.
  // file_format has to be erased before VideoInfo decodes the object, or that key would reach its
  // decoder.
  Json info = data->playInfo->toJson();
  info.erase("file_format");
  entry.videoInfo = VideoInfo::fromJson(info);
  entry.transStatus = data->transStatus;
  entry.accessable = data->accessable;
  return entry;
}

AudioData AudioData::fromJson(const Json& json) {
  return decodeGated<AudioData>(json, [](const JsonMap& map, AudioData& record) {
    record.data = requiredValue<AudioRequestData>(map, "data");
    // Unlike `data`, metadata may be absent or null here, and the record's field is then left
    // unset.
    const Json& metadata = valueAt(map, "metadata");
    if (!metadata.is_null()) record.metadata = model::decodeValue<Metadata>(metadata, "metadata");
  });
}

Json AudioData::toJson() const {
  Json out = withData(*this);
  out["data"] = data->toJson();
  // Only the presence of metadata is written: the value is an empty object whatever the record
  // holds.
  if (metadata) out["metadata"] = Json::object();
  return out;
}

// When `code` is 0 both keys are required, so a list answer without metadata is rejected where a
// single audio answer is accepted.
AudioListData AudioListData::fromJson(const Json& json) {
  return decodeGated<AudioListData>(json, [](const JsonMap& map, AudioListData& record) {
    record.data = requiredValue<std::vector<AudioRequestDataList>>(map, "data");
    record.metadata = requiredValue<Metadata>(map, "metadata");
  });
}

Json AudioListData::toJson() const {
  Json out = withData(*this);
  out["data"] = model::encodeValue(*data);
  // Missing metadata is written as an empty object, because fromJson demands a non-null value
  // under this key when `code` is 0.
  out["metadata"] = metadata ? metadata->toJson() : Json::object();
  return out;
}

std::string toString(CloudVideoResolutionLevel level) {
  return std::string("CloudVideoResolutionLevel.") + kLevels[static_cast<std::size_t>(level)].name;
}

std::optional<std::string> CloudVideoResolutionUtils::idFromLevel(
    std::optional<CloudVideoResolutionLevel> level) {
  if (!level) return std::nullopt;
  return kLevels[static_cast<std::size_t>(*level)].id;
}

// The comparison is exact and case-sensitive: "2k" gives TwoK, while "2K" or an unknown id gives
// nullopt, the same result as no id.
std::optional<CloudVideoResolutionLevel> CloudVideoResolutionUtils::levelFromId(
    std::optional<std::string_view> id) {
  if (!id) return std::nullopt;
  for (const auto& entry : kLevels) {
    if (*id == entry.id) return entry.level;
  }
  return std::nullopt;
}

}  // namespace vorna
