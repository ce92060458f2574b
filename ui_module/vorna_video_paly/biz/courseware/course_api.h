#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vorna_video_paly/biz/courseware/course_models.h"
#include "vorna_video_paly/utils/dio_client.h"

// The eight courseware calls to the note/AI host. Each carries "req_id" and
// "entry" first in its query. UI event loop only.
namespace vorna::course {

// A call that failed. A failed request that the server answered with an
// error status carries that answer; every other failure (no answer, a
// time-out, a cancel, an unreadable answer) does not.
struct CallError {
  dio::DioException error;

  // The server answered with an error status.
  bool hasAnswer() const;
  // The error answer's body when it is a JSON object.
  std::optional<JsonMap> answerBody() const;
  // The error answer's "code"; none without a body object or without the key.
  std::optional<std::int64_t> answerCode() const;
  // The error answer's "msg" ("" when there is none).
  std::string answerMsg() const;
};

template <class T>
using CallResult = std::variant<T, CallError>;

// An answer that cannot be read as the service's envelope: the request layer
// could not decode it, or it is not a JSON object. Raised as a request error
// of kind `other`, which callers tell from a failed request.
bool isUnreadableAnswer(const dio::DioException& error);

// "code" as the answer gave it and "version" (a text, "" unless "code" is 0).
struct CourseVersion {
  Json code;
  std::string version;
};

// The query parameter "req_id": MD5 of "<videoFid>-<ms since epoch>".
std::string courseReqId(const std::string& videoFid);

// The support check: GET "/ai/check" with "video_fid" and
// "fetch_ai_courseware" = 1. Gives the answer's "data" object; a failed
// request, an answer that is not an object, a "code" other than 0 and an
// answer without a "data" object are raised.
QCoro::Task<Json> requestCourseSupport(std::string videoFid);

QCoro::Task<CallResult<CourseTask>> requestCourseSubmit(std::string videoFid,
                                                        std::string userRight);
QCoro::Task<CallResult<CourseDataPtr>> requestCourseResult(std::string videoFid,
                                                           std::string taskId);
QCoro::Task<CallResult<CourseTask>> requestCourseRetry(std::string videoFid, std::string taskId);
// A failed request is the result; an unreadable answer is raised.
QCoro::Task<CallResult<CourseTask>> requestCourseInitail(CourseDataPtr courseData);
// A failed request gives the error answer's "code" (-1 without one); an
// unreadable answer is raised.
QCoro::Task<CourseVersion> requestCourseVersion(CourseDataPtr courseData);
// The server's new content; none on any failure.
QCoro::Task<std::optional<CourseDetail>> requestCourseUpdate(CourseDetail detail);
// A failed request gives a record with the error answer's code and message;
// an unreadable answer is raised.
QCoro::Task<CourseExportData> requestCourseExport(std::string videoFid, std::string courseId,
                                                  CourseExportOption option, std::string fileName);
QCoro::Task<CourseExportData> requestCourseExportResult(std::string videoFid, std::string taskId,
                                                        CourseExportOption option);

}  // namespace vorna::course
