/*
 * Builds the courseware requests, sends them and turns each JSON answer into a typed result.
 * Control runs one way: a public call assembles its query and body, send performs the request and
 * guarantees a JSON object, and the call or a shared helper (taskCall, exportCall) reads the
 * envelope. Failures come back as values, except that the export, initail and version calls throw
 * an unreadable answer. Nothing is kept between calls, and the public coroutines take their
 * arguments by value, so these stay alive while a request is pending.
 */
#include "vorna_video_paly/biz/courseware/course_api.h"

#include <fmt/format.h>

#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::course {
namespace {

// Reported when a failed request brought no code of its own. It differs from 0, which the checks
// below take as success.
constexpr int kUnknownCode = -1;

// Callers add their own parameters to this map. The request id is made anew on each call, so
// polling the same task again sends a different one, unless both calls fall in the same
// millisecond.
JsonMap baseQuery(const std::string& videoFid) {
  JsonMap query;
  query[keys::kReqId] = courseReqId(videoFid);
  query[keys::kEntry] = keys::kEntryValue;
  return query;
}

// Sends one call and gives the answer object; a failed request fails with
// the request error, and an answer that is not an object with an unreadable
// one.
QCoro::Task<CallResult<Json>> send(std::string_view path, JsonMap query, std::optional<Json> body,
                                   DioMethod method) {
  // A QCoro task starts running at once, so the path view is copied into a string before the first
  // suspension and is not read after it.
  QCoro::Task<CallResult<dio::Response>> pending =
      service().noteCall(std::string(path), std::move(query), std::move(body), method);
  CallResult<dio::Response> response = co_await std::move(pending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Callers take the answer as a JsonMap reference without testing its type, and they rely on this
  // check. A null or array answer ends here.
  if (!response->data.is_object()) {
    dio::DioException unreadable(dio::DioExceptionType::other, response->requestOptions,
                                 "The answer is not a JSON object", *response);
    // isUnreadableAnswer looks for this flag. Without it the error would pass for a failed
    // request, and exportCall would return a failure record instead of throwing.
    unreadable.dataFormatError = true;
    co_return std::unexpected(CallError{std::move(unreadable)});
  }
  co_return std::move(response->data);
}

// Values are copied into the object, and a key given twice keeps its last value.
Json bodyOf(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json body = Json::object();
  for (const auto& [key, value] : entries) body[key] = value;
  return body;
}

// A task answer whose "code" is not 0 carries no task: it is handled as the
// error answer it is, so that its code reaches the error views.
CallResult<CourseTask> taskOf(const Json& answer) {
  if (ToolsExt::getInt(answer.get_ref<const JsonMap&>(), keys::kCode) == 0)
    return CourseTask::fromRespone(answer);
  // The request itself succeeded, so the error is built by hand around the answer. For example,
  // {"code": 7} becomes an error of kind response whose data still holds the 7.
  dio::Response response;
  response.data = answer;
  response.statusCode = 200;
  return std::unexpected(
      CallError{dio::DioException(dio::DioExceptionType::response, dio::RequestOptions{},
                                  "the service refused the task", std::move(response))});
}

// An unreadable answer stays an error value here. requestCourseInitail has to throw it, which is
// why that call uses send directly.
QCoro::Task<CallResult<CourseTask>> taskCall(std::string_view path, std::string videoFid,
                                             Json body) {
  QCoro::Task<CallResult<Json>> pending =
      send(path, baseQuery(videoFid), std::move(body), DioMethod::post);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return taskOf(*answer);
}

CourseExportData exportFailure(const CallError& failed, std::string videoFid,
                               CourseExportOption option) {
  CourseExportData data;
  data.videoFid = std::move(videoFid);
  data.exportOption = option;
  const auto body = failed.answerBody();
  // With an answer body its code is used, otherwise -1, as when the connection failed.
  data.code = body ? ToolsExt::getInt(*body, keys::kCode) : kUnknownCode;
  const std::string msg = failed.answerMsg();
  data.msg = msg.empty() ? keys::kExportFailMsg : msg;
  return data;
}

QCoro::Task<CourseExportData> exportCall(std::string_view path, std::string videoFid, JsonMap query,
                                         std::optional<Json> body, DioMethod method,
                                         CourseExportOption option) {
  QCoro::Task<CallResult<Json>> pending = send(path, std::move(query), std::move(body), method);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) {
    // An unreadable answer is no failure of the service but a fault.
    if (isUnreadableAnswer(answer.error().error)) throw answer.error().error;
    co_return exportFailure(answer.error(), videoFid, option);
  }
  // Only failures of send are filtered out above, so an answer with a code other than 0 also
  // reaches fromAnswer.
  co_return CourseExportData::fromAnswer(*answer, videoFid, option);
}

}  // namespace

// Both parts must hold: an error of kind other without the flag still counts as a failed request.
bool isUnreadableAnswer(const dio::DioException& error) {
  return error.type == dio::DioExceptionType::other && error.dataFormatError;
}

std::string courseReqId(const std::string& videoFid) {
  // The integer cast makes the hashed text end in whole digits, as in "12-1700000000000" for the
  // fid "12".
  const auto millis = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  return CommonUtil::generateMd5(fmt::format("{}-{}", videoFid, millis));
}

QCoro::Task<CallResult<Json>> requestCourseSupport(std::string videoFid) {
  JsonMap query = baseQuery(videoFid);
  query[keys::kVideoFid] = videoFid;
  query[keys::kFetchAiCourseware] = 1;
  QCoro::Task<CallResult<Json>> pending =
      send(keys::kCheckPath, std::move(query), std::nullopt, DioMethod::get);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) co_return answer;
  const JsonMap& map = answer->get_ref<const JsonMap&>();
  const auto data = map.find(keys::kData);
  // A code of 0 is not enough: {"code": 0, "data": null} is refused too. The resulting error can
  // therefore carry code 0, so callers must go by the CallResult and not by the code.
  if (ToolsExt::getInt(map, keys::kCode) != 0 || data == map.end() || !data->second.is_object()) {
    dio::Response response;
    response.data = *answer;
    response.statusCode = 200;
    co_return std::unexpected(
        CallError{dio::DioException(dio::DioExceptionType::response, dio::RequestOptions{},
                                    "the service refused the support check", std::move(response))});
  }
  co_return data->second;
}

QCoro::Task<CallResult<CourseTask>> requestCourseSubmit(std::string videoFid,
                                                        std::string userRight) {
  // The fid travels in the body; the query holds it only inside the hashed request id.
  Json body = bodyOf({{keys::kVideoFid, videoFid}, {keys::kUserRight, userRight}});
  QCoro::Task<CallResult<CourseTask>> pending = taskCall(keys::kSubmitPath, videoFid, body);
  co_return co_await std::move(pending);
}

QCoro::Task<CallResult<CourseDataPtr>> requestCourseResult(std::string videoFid,
                                                           std::string taskId) {
  JsonMap query = baseQuery(videoFid);
  query[keys::kVideoFid] = videoFid;
  query[keys::kTaskId] = taskId;
  QCoro::Task<CallResult<Json>> pending =
      send(keys::kResultPath, std::move(query), std::nullopt, DioMethod::get);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The code is not tested here. The whole envelope goes to fromResult, including one that reports
  // an error.
  co_return CourseData::fromResult(*answer);
}

QCoro::Task<CallResult<CourseTask>> requestCourseRetry(std::string videoFid, std::string taskId) {
  Json body = bodyOf({{keys::kVideoFid, videoFid}, {keys::kTaskId, taskId}});
  QCoro::Task<CallResult<CourseTask>> pending = taskCall(keys::kRetryPath, videoFid, body);
  co_return co_await std::move(pending);
}

QCoro::Task<CallResult<CourseTask>> requestCourseInitail(CourseDataPtr courseData) {
  // Null data or data without a detail gives a default detail, and the request is still sent with
  // its default fields. The copy also keeps the values steady if the shared data changes during
  // the wait.
  const CourseDetail detail =
      courseData && courseData->detail ? *courseData->detail : CourseDetail{};
  Json body = bodyOf({{keys::kVideoFid, detail.videoFid}, {keys::kCourseId, detail.courseId}});
  QCoro::Task<CallResult<Json>> pending =
      send(keys::kInitailPath, baseQuery(detail.videoFid), std::move(body), DioMethod::post);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) {
    if (isUnreadableAnswer(answer.error().error)) throw answer.error().error;
    co_return std::unexpected(std::move(answer.error()));
  }
  co_return taskOf(*answer);
}

QCoro::Task<CourseVersion> requestCourseVersion(CourseDataPtr courseData) {
  const CourseDetail detail =
      courseData && courseData->detail ? *courseData->detail : CourseDetail{};
  JsonMap query = baseQuery(detail.videoFid);
  query[keys::kVideoFid] = detail.videoFid;
  query[keys::kCourseFid] = detail.courseFid;
  query[keys::kCourseId] = detail.courseId;
  QCoro::Task<CallResult<Json>> pending =
      send(keys::kQueryPath, std::move(query), std::nullopt, DioMethod::get);
  CallResult<Json> answer = co_await std::move(pending);
  if (!answer) {
    if (isUnreadableAnswer(answer.error().error)) throw answer.error().error;
    // The failure takes the same form as an answer, so callers find the error's code where they
    // would look for 0.
    co_return CourseVersion{answer.error().answerCode().value_or(kUnknownCode), ""};
  }
  const JsonMap& map = answer->get_ref<const JsonMap&>();
  CourseVersion version;
  // The code is kept as raw JSON and is null when the answer has none, so a missing code can be
  // told from 0.
  version.code = map.count(keys::kCode) ? map.at(keys::kCode) : Json();
  if (ToolsExt::getInt(map, keys::kCode) == 0 && map.count(keys::kData) &&
      !map.at(keys::kData).is_null()) {
    version.version = ToolsExt::getString(Tools::parseJsonMap(map.at(keys::kData)), keys::kVersion);
  }
  co_return version;
}

QCoro::Task<std::optional<CourseDetail>> requestCourseUpdate(CourseDetail detail) {
  // The try spans building the update list, the wait and parsing the new detail. An exception from
  // any of them ends as nullopt, so callers cannot tell the causes apart.
  try {
    // The detail's current version goes along with the content it belongs to.
    Json body = bodyOf({{keys::kVideoFid, detail.videoFid},
                        {keys::kCourseId, detail.courseId},
                        {keys::kVersion, detail.version},
                        {keys::kCoursewareContent, detail.createUpdateList()}});
    QCoro::Task<CallResult<Json>> pending =
        send(keys::kUpdatePath, baseQuery(detail.videoFid), std::move(body), DioMethod::post);
    CallResult<Json> answer = co_await std::move(pending);
    if (!answer) co_return std::nullopt;
    const JsonMap& map = answer->get_ref<const JsonMap&>();
    if (ToolsExt::getInt(map, keys::kCode) != 0 || !map.count(keys::kData) ||
        map.at(keys::kData).is_null()) {
      co_return std::nullopt;
    }
    co_return CourseDetail::fromJSON(map.at(keys::kData));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<CourseExportData> requestCourseExport(std::string videoFid, std::string courseId,
                                                  CourseExportOption option, std::string fileName) {
  // The option is used twice: its request type goes to the server, and the option itself is passed
  // on for the returned record.
  Json body = bodyOf({{keys::kVideoFid, videoFid},
                      {keys::kCourseId, courseId},
                      {keys::kType, option.requestType()},
                      {keys::kFileName, fileName}});
  QCoro::Task<CourseExportData> pending = exportCall(
      keys::kExportPath, videoFid, baseQuery(videoFid), std::move(body), DioMethod::post, option);
  co_return co_await std::move(pending);
}

QCoro::Task<CourseExportData> requestCourseExportResult(std::string videoFid, std::string taskId,
                                                        CourseExportOption option) {
  JsonMap query = baseQuery(videoFid);
  // This call names the video with kFid, where the other GET calls use kVideoFid.
  query[keys::kFid] = videoFid;
  query[keys::kTaskId] = taskId;
  QCoro::Task<CourseExportData> pending = exportCall(
      keys::kExportResultPath, videoFid, std::move(query), std::nullopt, DioMethod::get, option);
  co_return co_await std::move(pending);
}

}  // namespace vorna::course
