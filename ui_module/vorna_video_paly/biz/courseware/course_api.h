#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/courseware/course_models.h"
#include "vorna_video_paly/utils/call_result.h"
#include "vorna_video_paly/utils/dio_client.h"

// The eight courseware calls to the note/AI host. Each carries "req_id" and
// "entry" first in its query. UI event loop only.
namespace vorna::course {

using vorna::CallError;
using vorna::CallResult;

// An answer that cannot be read as the service's envelope: the request layer
// could not decode it, or it is not a JSON object. A request error of kind
// `other`, which callers tell from a failed request; where a call's result
// has no room for it, it is raised.
bool isUnreadableAnswer(const dio::DioException& error);

// "code" as the answer gave it and "version" (a text, "" unless "code" is 0).
struct CourseVersion {
  Json code;
  std::string version;
};

// The query parameter "req_id": MD5 of "<videoFid>-<ms since epoch>".
std::string courseReqId(const std::string& videoFid);

// The support check: GET "/ai/check" with "video_fid" and
// "fetch_ai_courseware" = 1. Gives the answer's "data" object; fails for a
// failed request, an answer that is not an object, a "code" other than 0
// and an answer without a "data" object.
QCoro::Task<CallResult<Json>> requestCourseSupport(std::string videoFid);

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
