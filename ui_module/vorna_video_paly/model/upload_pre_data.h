#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/model/json_model.h"
// UploadAuth holds a list of JSON values.
#include "vorna_video_paly/utils/json_value.h"

// The "data" of the form-upload pre-call: the target and the credentials of
// one upload. Decoded strictly: a present value of another type fails the
// upload. The credentials are never stored. Plain values, any thread.
namespace vorna {

// The storage service's form credentials.
struct UploadAuth : model::Table<UploadAuth> {
  std::optional<std::string> authKey;  // the signature
  std::optional<std::string> policy;   // the encoded upload policy
  std::optional<std::string> keyId;    // the storage access key id
  std::optional<std::vector<Json>> headers;

  static auto fields() {
    using namespace model;
    using R = UploadAuth;
    return std::tuple{field("auth_key", &R::authKey), field("policy", &R::policy),
                      field("key_id", &R::keyId), field("headers", &R::headers)};
  }
  bool operator==(const UploadAuth&) const = default;
};

// What the storage service calls back once the object is stored.
struct Callback : model::Table<Callback> {
  std::optional<std::string> callbackUrl;
  std::optional<std::string> callbackBody;

  static auto fields() {
    using namespace model;
    using R = Callback;
    return std::tuple{field("callbackUrl", &R::callbackUrl),
                      field("callbackBody", &R::callbackBody)};
  }
  bool operator==(const Callback&) const = default;
};

struct FileStruct : model::Table<FileStruct> {
  std::optional<std::string> platformSource;

  static auto fields() {
    using namespace model;
    return std::tuple{field("platform_source", &FileStruct::platformSource)};
  }
  bool operator==(const FileStruct&) const = default;
};

struct UploadPreData : model::Table<UploadPreData> {
  std::optional<std::string> taskId;
  std::optional<bool> finish;  // the file is already stored: no transfer
  std::optional<std::string> uploadId;
  std::optional<std::string> objKey;
  std::optional<std::string> uploadUrl;
  std::optional<std::string> fid;
  std::optional<std::string> bucket;
  std::optional<std::string> md5;
  std::optional<std::string> sha1;
  std::optional<std::string> thumbnail;
  std::optional<Callback> callback;
  std::optional<std::string> formatType;
  std::optional<std::int64_t> size;
  std::optional<std::string> authInfo;
  std::optional<std::int64_t> authInfoExpried;
  std::optional<UploadAuth> uploadAuth;
  std::optional<FileStruct> fileStruct;

  static auto fields() {
    using namespace model;
    using R = UploadPreData;
    return std::tuple{field("task_id", &R::taskId),
                      field("finish", &R::finish),
                      field("upload_id", &R::uploadId),
                      field("obj_key", &R::objKey),
                      field("upload_url", &R::uploadUrl),
                      field("fid", &R::fid),
                      field("bucket", &R::bucket),
                      field("md5", &R::md5),
                      field("sha1", &R::sha1),
                      field("thumbnail", &R::thumbnail),
                      field("callback", &R::callback),
                      field("format_type", &R::formatType),
                      field("size", &R::size),
                      field("auth_info", &R::authInfo),
                      field("auth_info_expried", &R::authInfoExpried),
                      field("upload_auth", &R::uploadAuth),
                      field("file_struct", &R::fileStruct)};
  }
  bool operator==(const UploadPreData&) const = default;
};

// Instantiated in models.cpp.
extern template struct model::Table<UploadAuth>;
extern template struct model::Table<Callback>;
extern template struct model::Table<FileStruct>;
extern template struct model::Table<UploadPreData>;

}  // namespace vorna
