#include "vorna_video_paly/biz/courseware/course_api.h"

#include <fmt/format.h>

#include "vorna_video_paly/biz/courseware/course_keys.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::course {
namespace {

constexpr int kUnknownCode = -1;

JsonMap baseQuery(const std::string& videoFid) {
  JsonMap query;
  query[keys::kReqId] = courseReqId(videoFid);
  query[keys::kEntry] = keys::kEntryValue;
  return query;
}

// Sends one call and gives the answer object; a failure is raised as the
// request error, and an answer that is not an object as an unreadable one.
QCoro::Task<Json> send(std::string_view path, JsonMap query, std::optional<Json> body,
                       DioMethod method) {
  QCoro::Task<dio::Response> pending =
      service().noteRequest(std::string(path), std::move(query), std::move(body), method);
  dio::Response response = co_await std::move(pending);
  if (!response.data.is_object()) {
    dio::DioException unreadable(dio::DioExceptionType::other, response.requestOptions,
                                 "The answer is not a JSON object", response);
    unreadable.dataFormatError = true;
    throw unreadable;
  }
  co_return std::move(response.data);
}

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
  dio::Response response;
  response.data = answer;
  response.statusCode = 200;
  return CallError{dio::DioException(dio::DioExceptionType::response, dio::RequestOptions{},
                                     "the service refused the task", std::move(response))};
}

QCoro::Task<CallResult<CourseTask>> taskCall(std::string_view path, std::string videoFid,
                                             Json body) {
  try {
    QCoro::Task<Json> pending = send(path, baseQuery(videoFid), std::move(body), DioMethod::post);
    Json answer = co_await std::move(pending);
    co_return taskOf(answer);
  } catch (const dio::DioException& error) {
    co_return CallError{error};
  }
}

CourseExportData exportFailure(const dio::DioException& error, std::string videoFid,
                               CourseExportOption option) {
  const CallError failed{error};
  CourseExportData data;
  data.videoFid = std::move(videoFid);
  data.exportOption = option;
  const auto body = failed.answerBody();
  data.code = body ? ToolsExt::getInt(*body, keys::kCode) : kUnknownCode;
  const std::string msg = failed.answerMsg();
  data.msg = msg.empty() ? keys::kExportFailMsg : msg;
  return data;
}

QCoro::Task<CourseExportData> exportCall(std::string_view path, std::string videoFid, JsonMap query,
                                         std::optional<Json> body, DioMethod method,
                                         CourseExportOption option) {
  try {
    QCoro::Task<Json> pending = send(path, std::move(query), std::move(body), method);
    Json answer = co_await std::move(pending);
    co_return CourseExportData::fromAnswer(answer, videoFid, option);
  } catch (const dio::DioException& error) {
    if (isUnreadableAnswer(error)) throw;
    co_return exportFailure(error, videoFid, option);
  }
}

}  // namespace

bool CallError::hasAnswer() const {
  return error.type == dio::DioExceptionType::response && error.response.has_value();
}

std::optional<JsonMap> CallError::answerBody() const {
  if (!hasAnswer() || !error.response->data.is_object()) return std::nullopt;
  return error.response->data.get_ref<const JsonMap&>();
}

std::optional<std::int64_t> CallError::answerCode() const {
  const auto body = answerBody();
  if (!body || !body->count(keys::kCode)) return std::nullopt;
  return ToolsExt::getInt(*body, keys::kCode);
}

std::string CallError::answerMsg() const {
  const auto body = answerBody();
  return body ? ToolsExt::getString(*body, keys::kMsg) : std::string();
}

bool isUnreadableAnswer(const dio::DioException& error) {
  return error.type == dio::DioExceptionType::other && error.dataFormatError;
}

std::string courseReqId(const std::string& videoFid) {
  const auto millis = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  return CommonUtil::generateMd5(fmt::format("{}-{}", videoFid, millis));
}

QCoro::Task<Json> requestCourseSupport(std::string videoFid) {
  JsonMap query = baseQuery(videoFid);
  query[keys::kVideoFid] = videoFid;
  query[keys::kFetchAiCourseware] = 1;
  QCoro::Task<Json> pending =
      send(keys::kCheckPath, std::move(query), std::nullopt, DioMethod::get);
  Json answer = co_await std::move(pending);
  const JsonMap& map = answer.get_ref<const JsonMap&>();
  const auto data = map.find(keys::kData);
  if (ToolsExt::getInt(map, keys::kCode) != 0 || data == map.end() || !data->second.is_object()) {
    dio::Response response;
    response.data = answer;
    response.statusCode = 200;
    throw dio::DioException(dio::DioExceptionType::response, dio::RequestOptions{},
                            "the service refused the support check", std::move(response));
  }
  co_return data->second;
}

QCoro::Task<CallResult<CourseTask>> requestCourseSubmit(std::string videoFid,
                                                        std::string userRight) {
  Json body = bodyOf({{keys::kVideoFid, videoFid}, {keys::kUserRight, userRight}});
  QCoro::Task<CallResult<CourseTask>> pending = taskCall(keys::kSubmitPath, videoFid, body);
  co_return co_await std::move(pending);
}

QCoro::Task<CallResult<CourseDataPtr>> requestCourseResult(std::string videoFid,
                                                           std::string taskId) {
  try {
    JsonMap query = baseQuery(videoFid);
    query[keys::kVideoFid] = videoFid;
    query[keys::kTaskId] = taskId;
    QCoro::Task<Json> pending =
        send(keys::kResultPath, std::move(query), std::nullopt, DioMethod::get);
    Json answer = co_await std::move(pending);
    co_return CourseData::fromResult(answer);
  } catch (const dio::DioException& error) {
    co_return CallError{error};
  }
}

QCoro::Task<CallResult<CourseTask>> requestCourseRetry(std::string videoFid, std::string taskId) {
  Json body = bodyOf({{keys::kVideoFid, videoFid}, {keys::kTaskId, taskId}});
  QCoro::Task<CallResult<CourseTask>> pending = taskCall(keys::kRetryPath, videoFid, body);
  co_return co_await std::move(pending);
}

QCoro::Task<CallResult<CourseTask>> requestCourseInitail(CourseDataPtr courseData) {
  const CourseDetail detail =
      courseData && courseData->detail ? *courseData->detail : CourseDetail{};
  try {
    Json body = bodyOf({{keys::kVideoFid, detail.videoFid}, {keys::kCourseId, detail.courseId}});
    QCoro::Task<Json> pending =
        send(keys::kInitailPath, baseQuery(detail.videoFid), std::move(body), DioMethod::post);
    Json answer = co_await std::move(pending);
    co_return taskOf(answer);
  } catch (const dio::DioException& error) {
    if (isUnreadableAnswer(error)) throw;
    co_return CallError{error};
  }
}

QCoro::Task<CourseVersion> requestCourseVersion(CourseDataPtr courseData) {
  const CourseDetail detail =
      courseData && courseData->detail ? *courseData->detail : CourseDetail{};
  try {
    JsonMap query = baseQuery(detail.videoFid);
    query[keys::kVideoFid] = detail.videoFid;
    query[keys::kCourseFid] = detail.courseFid;
    query[keys::kCourseId] = detail.courseId;
    QCoro::Task<Json> pending =
        send(keys::kQueryPath, std::move(query), std::nullopt, DioMethod::get);
    Json answer = co_await std::move(pending);
    const JsonMap& map = answer.get_ref<const JsonMap&>();
    CourseVersion version;
    version.code = map.count(keys::kCode) ? map.at(keys::kCode) : Json();
    if (ToolsExt::getInt(map, keys::kCode) == 0 && map.count(keys::kData) &&
        !map.at(keys::kData).is_null()) {
      version.version =
          ToolsExt::getString(Tools::parseJsonMap(map.at(keys::kData)), keys::kVersion);
    }
    co_return version;
  } catch (const dio::DioException& error) {
    if (isUnreadableAnswer(error)) throw;
    co_return CourseVersion{CallError{error}.answerCode().value_or(kUnknownCode), ""};
  }
}

QCoro::Task<std::optional<CourseDetail>> requestCourseUpdate(CourseDetail detail) {
  try {
    Json body = bodyOf({{keys::kVideoFid, detail.videoFid},
                        {keys::kCourseId, detail.courseId},
                        {keys::kVersion, detail.version},
                        {keys::kCoursewareContent, detail.createUpdateList()}});
    QCoro::Task<Json> pending =
        send(keys::kUpdatePath, baseQuery(detail.videoFid), std::move(body), DioMethod::post);
    Json answer = co_await std::move(pending);
    const JsonMap& map = answer.get_ref<const JsonMap&>();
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
  query[keys::kFid] = videoFid;
  query[keys::kTaskId] = taskId;
  QCoro::Task<CourseExportData> pending = exportCall(
      keys::kExportResultPath, videoFid, std::move(query), std::nullopt, DioMethod::get, option);
  co_return co_await std::move(pending);
}

}  // namespace vorna::course
