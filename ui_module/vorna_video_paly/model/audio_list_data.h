/*
 * Holds the answer of the audio list call: an outer AudioListData with a vector of file entries
 * and a small metadata record. The entries, LastPlayInfo and the metadata describe themselves to
 * model::Table through fields(), while the outer record converts itself because its payload
 * depends on `code`. LastPlayInfo is declared here and reused by the play answer, so a change to
 * it affects both answers.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/model/extra_data.h"
#include "vorna_video_paly/model/json_model.h"

// Records of the audio list answer. Plain values, any thread.
namespace vorna {

// Where the user last stopped an audio file (shared by both audio answers).
struct LastPlayInfo : model::Table<LastPlayInfo> {
  // No value and 0 are different states and compare as unequal.
  std::optional<std::int64_t> time;

  static auto fields() { return std::tuple{model::field("time", &LastPlayInfo::time)}; }
  bool operator==(const LastPlayInfo&) const = default;
};

// One entry of the audio list.
struct AudioRequestDataList : model::Table<AudioRequestDataList> {
  // The entry has the same members as AudioRequestData except audioUrl and eventExtra, so an entry
  // alone does not give an address to play; that comes with the play answer.
  std::optional<std::string> fid;
  std::optional<std::string> fileName;
  std::optional<std::string> pdirFid;
  std::optional<std::int64_t> category;
  std::optional<std::int64_t> fileType;
  std::optional<std::int64_t> size;
  std::optional<std::string> formatType;
  std::optional<std::int64_t> status;
  std::optional<std::string> tags;
  std::optional<std::int64_t> lCreatedAt;
  std::optional<std::int64_t> lUpdatedAt;
  std::optional<std::int64_t> nameSpace;
  std::optional<std::int64_t> riskType;
  std::optional<std::int64_t> backupSign;
  std::optional<std::string> objCategory;
  std::optional<std::int64_t> duration;
  // Required in the JSON but optional as a type, so an entry built in code may lack it.
  std::optional<LastPlayInfo> lastPlayInfo;  // required object
  std::optional<std::string> fileSource;
  std::optional<bool> ban;
  std::optional<bool> backupSource;
  std::optional<bool> offlineSource;
  std::optional<std::int64_t> curVersionOrDefault;
  std::optional<std::int64_t> rawNameSpace;
  std::optional<bool> file;
  std::optional<std::int64_t> createdAt;
  std::optional<std::int64_t> updatedAt;
  std::optional<Extra> extra;
  std::optional<Extra> privateExtra;

  static auto fields() {
    using namespace model;
    using A = AudioRequestDataList;
    // Matching goes by name and member, and the order differs from the table of AudioRequestData
    // (backup_source comes before offline_source here), so do not treat the two tables as equal by
    // position. A member added to the struct has to be added here too.
    return std::tuple{field("fid", &A::fid),
                      field("file_name", &A::fileName),
                      field("pdir_fid", &A::pdirFid),
                      field("category", &A::category),
                      field("file_type", &A::fileType),
                      field("size", &A::size),
                      field("format_type", &A::formatType),
                      field("status", &A::status),
                      field("tags", &A::tags),
                      field("l_created_at", &A::lCreatedAt),
                      field("l_updated_at", &A::lUpdatedAt),
                      field("name_space", &A::nameSpace),
                      field("risk_type", &A::riskType),
                      field("backup_sign", &A::backupSign),
                      field("obj_category", &A::objCategory),
                      field("duration", &A::duration),
                      field("last_play_info", &A::lastPlayInfo, kRequired),
                      field("file_source", &A::fileSource),
                      field("ban", &A::ban),
                      field("backup_source", &A::backupSource),
                      field("offline_source", &A::offlineSource),
                      field("cur_version_or_default", &A::curVersionOrDefault),
                      field("raw_name_space", &A::rawNameSpace),
                      field("file", &A::file),
                      field("created_at", &A::createdAt),
                      field("updated_at", &A::updatedAt),
                      field("_extra", &A::extra),
                      field("_private_extra", &A::privateExtra)};
  }
  // Compares every member, including the progress in lastPlayInfo, so two entries for one fid can
  // be unequal. Compare fid to find a file.
  bool operator==(const AudioRequestDataList&) const = default;
};

// Answer of the audio list call; `data` and `metadata` are read only when
// `code` is 0, and then both are required.
struct AudioListData {
  struct Metadata : model::Table<Metadata> {
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> count;

    static auto fields() {
      using namespace model;
      // Both JSON names begin with an underscore: {"_size": 50, "_count": 120} gives size 50 and
      // count 120.
      return std::tuple{field("_size", &Metadata::size), field("_count", &Metadata::count)};
    }
    bool operator==(const Metadata&) const = default;
  };

  std::optional<std::int64_t> status;
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  std::optional<std::int64_t> timestamp;
  // An absent list and an empty one differ: a successful answer without files holds a vector of
  // length 0, which toJson accepts, while a list that was never set makes it throw.
  std::optional<std::vector<AudioRequestDataList>> data;
  // Required together with `data` when `code` is 0, unlike the metadata of the play answer, which
  // may be missing.
  std::optional<Metadata> metadata;

  static auto fields() {
    using namespace model;
    using L = AudioListData;
    // Only the values that do not depend on `code`; the list and its metadata are handled apart
    // from this table.
    return std::tuple{field("status", &L::status), field("code", &L::code),
                      field("message", &L::message), field("timestamp", &L::timestamp)};
  }
  static AudioListData fromJson(const Json& json);
  // Throws std::logic_error when `data` was never set.
  Json toJson() const;
  // The lists are compared element by element, so the same files in another order make two answers
  // unequal.
  bool operator==(const AudioListData&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<LastPlayInfo>;
// The extern lines keep the instantiation in models.cpp. LastPlayInfo is covered here for the play
// answer too, whose header includes this one and does not repeat the line.
extern template struct model::Table<AudioRequestDataList>;
extern template struct model::Table<AudioListData::Metadata>;

}  // namespace vorna
