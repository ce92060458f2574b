/*
 * Holds the answer of the audio play call as typed records whose fields() tables pair JSON names
 * with members. The file and its nested parts derive from model::Table, which is given their
 * tables. The outer AudioData does not: it declares its own fromJson and toJson, because whether
 * `data` and `metadata` are read depends on `code`. Callers therefore look at `code` and at the
 * presence of `data` before they use the file record.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorna_video_paly/model/audio_list_data.h"
#include "vorna_video_paly/model/extra_data.h"
#include "vorna_video_paly/model/json_model.h"

// Records of the audio play answer. Plain values, any thread.
namespace vorna {

// Where playback starts when the media source gives no position.
struct EventExtra : model::Table<EventExtra> {
  std::optional<std::int64_t> playProgress;

  // The deduced return type is known only once the struct is complete, so the base model::Table
  // can use this table inside its member functions but not in its own declarations.
  static auto fields() {
    return std::tuple{model::field("play_progress", &EventExtra::playProgress)};
  }
  // The defaulted comparison includes the base class, so model::Table has to stay comparable or
  // this operator is deleted.
  bool operator==(const EventExtra&) const = default;
};

// One audio file with its play address.
struct AudioRequestData : model::Table<AudioRequestData> {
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
  std::optional<std::string> audioUrl;
  std::optional<std::int64_t> riskType;
  std::optional<std::int64_t> backupSign;
  std::optional<std::string> objCategory;
  std::optional<std::int64_t> duration;
  // Optional as a type although the answer must carry it: a record built in code can still lack
  // it, so check before dereferencing. The same goes for eventExtra.
  std::optional<LastPlayInfo> lastPlayInfo;  // required object
  std::optional<EventExtra> eventExtra;      // required object
  std::optional<std::string> fileSource;
  std::optional<bool> ban;
  std::optional<std::int64_t> rawNameSpace;
  std::optional<std::int64_t> curVersionOrDefault;
  std::optional<bool> offlineSource;
  std::optional<bool> backupSource;
  std::optional<bool> file;
  std::optional<std::int64_t> createdAt;
  std::optional<std::int64_t> updatedAt;
  std::optional<Extra> extra;
  std::optional<Extra> privateExtra;

  static auto fields() {
    using namespace model;
    using A = AudioRequestData;
    // A new member needs an entry here as well; without one it still counts in the comparison but
    // is not part of the table. Take care with near-equal names of one type, such as
    // "l_created_at" and "created_at": swapping their members would still compile.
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
                      field("audio_url", &A::audioUrl),
                      field("risk_type", &A::riskType),
                      field("backup_sign", &A::backupSign),
                      field("obj_category", &A::objCategory),
                      field("duration", &A::duration),
                      field("last_play_info", &A::lastPlayInfo, kRequired),
                      field("event_extra", &A::eventExtra, kRequired),
                      field("file_source", &A::fileSource),
                      field("ban", &A::ban),
                      field("raw_name_space", &A::rawNameSpace),
                      field("cur_version_or_default", &A::curVersionOrDefault),
                      field("offline_source", &A::offlineSource),
                      field("backup_source", &A::backupSource),
                      field("file", &A::file),
                      field("created_at", &A::createdAt),
                      field("updated_at", &A::updatedAt),
                      field("_extra", &A::extra),
                      field("_private_extra", &A::privateExtra)};
  }
  bool operator==(const AudioRequestData&) const = default;
};

// Answer of the audio play call; `data` (required) and `metadata` (optional)
// are read only when `code` is 0.
struct AudioData {
  // The play answer's metadata: present or not, content unread.
  struct Metadata : model::Table<Metadata> {
    // With no members, two Metadata values are always equal, so in a comparison of two answers
    // only the presence of metadata matters.
    static auto fields() { return std::tuple{}; }
    bool operator==(const Metadata&) const = default;
  };

  std::optional<std::int64_t> status;
  // Decides whether `data` and `metadata` are read; `status` is a separate value and plays no part
  // in that.
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  std::optional<std::int64_t> timestamp;
  // Stays empty for an answer with a non-zero code, and toJson throws on such an answer.
  std::optional<AudioRequestData> data;
  std::optional<Metadata> metadata;

  static auto fields() {
    using namespace model;
    using D = AudioData;
    // Lists only the four values that do not depend on `code`. `data` and `metadata` are left out
    // on purpose of the table, since their reading is conditional.
    return std::tuple{field("status", &D::status), field("code", &D::code),
                      field("message", &D::message), field("timestamp", &D::timestamp)};
  }
  static AudioData fromJson(const Json& json);
  // Throws std::logic_error when `data` was never set.
  Json toJson() const;
  bool operator==(const AudioData&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<EventExtra>;
// Declared extern so that including files do not instantiate the table code themselves but link to
// the one in models.cpp. A further record type needs its line here and the matching instantiation
// there. AudioData has none, as it is not a Table.
extern template struct model::Table<AudioRequestData>;
extern template struct model::Table<AudioData::Metadata>;

}  // namespace vorna
