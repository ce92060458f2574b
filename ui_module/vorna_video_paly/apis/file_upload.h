#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/model/upload_pre_data.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vorna::dio {
class CancelToken;
}

// The service's three-step form upload of a local file into the user's
// drive: the pre-upload call names the storage address and the signed
// credentials, the file goes to that address as a multipart form, and the
// finish call completes it. The cancel handle aborts a step in flight and is
// checked after each step. UI event loop only.
namespace vorna {

enum class UploadFileStatus { canceled, success, failed };

struct UploadFileResult {
  UploadFileStatus status = UploadFileStatus::failed;
  std::string data;                  // the new file's id (success only)
  std::optional<std::int64_t> code;  // the failure code (failed only)

  static UploadFileResult success(std::string fid);
  static UploadFileResult failed(std::optional<std::int64_t> code);
  static UploadFileResult canceled();

  bool isSuccess() const { return status == UploadFileStatus::success && !data.empty(); }
  bool operator==(const UploadFileResult&) const = default;
};

struct FileCheckSumResult {
  std::string md5;   // lower-case hexadecimal
  std::string sha1;  // lower-case hexadecimal
  std::int64_t size = 0;
};

// The storage form of one upload: its text fields in order, then the file.
struct UploadForm {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string file;
  std::int64_t size = 0;
};

// The file's digests, read in blocks of at most 10240 bytes; none when the
// file is missing or cannot be read.
std::optional<FileCheckSumResult> _checkFileSum(const std::string& file);
// The form fields: key, policy, ZumoAccessKeyId, success_action_status,
// signature, callback (Base64 of the callback's JSON text in UTF-8), then the
// file.
UploadForm _getUploadParam(const UploadPreData& preData, const std::string& file,
                           std::int64_t size);

// Uploads `file` under `fileName` with the extra pre-upload keys.
QCoro::Task<UploadFileResult> formUploadFile(std::string file,
                                             std::shared_ptr<dio::CancelToken> cancelToken,
                                             std::string fileName, JsonMap extra);
// Uploads a captured frame into the folder "/课件/<courseId>".
QCoro::Task<UploadFileResult> uploadCourseImage(std::string path, std::string courseId,
                                                std::string videoFid,
                                                std::shared_ptr<dio::CancelToken> cancelToken);

}  // namespace vorna
