/*
 * Describes one drive file and the answer that carries it, as tables pairing JSON keys with
 * members and modes. FileInfo inherits fromJson and toJson from Table, which walk its fields();
 * FileInfoResult declares its own pair, and its data entry leads into FileInfo. Reading and
 * writing share one table entry, so a member added without an entry is neither read nor written.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorna_video_paly/model/extra_data.h"
#include "vorna_video_paly/model/json_model.h"
// FileInfo holds a JsonMap by value.
#include "vorna_video_paly/utils/json_value.h"

// Records of the file-information answer. Plain values, any thread.
namespace vorna {

// One file of the drive.
struct FileInfo : model::Table<FileInfo> {
  // The table does not enforce this: fid, file_name and pdir_fid have the plain mode, so a file
  // without them decodes and leaves them empty. Readers have to check before use.
  std::optional<std::string> fid;       // required by readers
  std::optional<std::string> fileName;  // required by readers
  std::optional<std::string> pdirFid;   // required by readers
  std::optional<std::int64_t> category;
  std::optional<std::int64_t> fileType;
  // Strict: null leaves it empty, but a text such as "12" throws and fails the decoding of the
  // whole file.
  std::optional<std::int64_t> size;
  std::optional<std::string> formatType;
  std::optional<std::int64_t> status;
  std::optional<std::string> tags;
  std::optional<std::int64_t> nameSpace;
  std::optional<std::string> thumbnail;
  std::optional<std::string> bigThumbnail;
  std::optional<std::string> previewUrl;
  std::optional<std::string> videoMaxResolution;
  std::optional<std::int64_t> riskType;
  std::optional<std::int64_t> backupSign;
  std::optional<std::string> objCategory;
  std::optional<std::int64_t> duration;
  std::optional<std::string> fileSource;
  std::optional<bool> ban;
  std::optional<bool> backupSource;
  std::optional<std::int64_t> curVersionOrDefault;
  std::optional<std::int64_t> rawNameSpace;
  std::optional<bool> offlineSource;
  std::optional<bool> file;
  std::optional<std::int64_t> createdAt;
  std::optional<std::int64_t> updatedAt;
  // Set to 0 by decoding when the key is absent, unlike createdAt and updatedAt, which stay empty.
  std::optional<std::int64_t> lShotAt;  // lenient
  // Records presence alone: {"a": 1} decodes to a set Extra and is written back as {}. A value
  // that is not an object throws.
  std::optional<Extra> extra;
  std::optional<Extra> privateExtra;
  // Decoding sets this to an empty map when the key is absent. Since toJson skips it, its content
  // is lost on writing and reading back.
  std::optional<JsonMap> fileStruct;  // lenient, not written

  static auto fields() {
    using namespace model;
    using F = FileInfo;
    return std::tuple{field("fid", &F::fid),
                      field("file_name", &F::fileName),
                      field("pdir_fid", &F::pdirFid),
                      field("category", &F::category),
                      field("file_type", &F::fileType),
                      field("size", &F::size),
                      field("format_type", &F::formatType),
                      field("status", &F::status),
                      field("tags", &F::tags),
                      field("name_space", &F::nameSpace),
                      field("thumbnail", &F::thumbnail),
                      field("big_thumbnail", &F::bigThumbnail),
                      field("preview_url", &F::previewUrl),
                      field("video_max_resolution", &F::videoMaxResolution),
                      field("risk_type", &F::riskType),
                      field("backup_sign", &F::backupSign),
                      field("obj_category", &F::objCategory),
                      field("duration", &F::duration),
                      field("file_source", &F::fileSource),
                      field("ban", &F::ban),
                      field("backup_source", &F::backupSource),
                      field("cur_version_or_default", &F::curVersionOrDefault),
                      field("raw_name_space", &F::rawNameSpace),
                      field("offline_source", &F::offlineSource),
                      field("file", &F::file),
                      field("created_at", &F::createdAt),
                      field("updated_at", &F::updatedAt),
                      field("l_shot_at", &F::lShotAt, kLenient),
                      field("_extra", &F::extra),
                      field("_private_extra", &F::privateExtra),
                      field("file_struct", &F::fileStruct, kLenient | kNoWrite)};
  }
  // Includes fileStruct, so a file with content there differs from its written and reread copy.
  // Two present Extra values are equal whatever they were read from.
  bool operator==(const FileInfo&) const = default;
};

// Answer of the file-information call.
struct FileInfoResult {
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  std::optional<std::int64_t> timestamp;
  // The plain mode lets a missing or null data through the table walk, so test this before use and
  // before calling toJson.
  std::optional<FileInfo> data;

  static auto fields() {
    using namespace model;
    using R = FileInfoResult;
    return std::tuple{field("status", &R::status), field("code", &R::code),
                      field("message", &R::message), field("timestamp", &R::timestamp),
                      field("data", &R::data)};
  }
  // Not inherited from Table, because toJson here refuses an absent data, where the generic writer
  // would just omit the key.
  static FileInfoResult fromJson(const Json& json);
  // Throws std::logic_error when `data` is absent.
  Json toJson() const;
  bool operator==(const FileInfoResult&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<FileInfo>;

}  // namespace vorna
