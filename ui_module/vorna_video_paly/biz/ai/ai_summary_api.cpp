/*
 * Turns the arguments of each AI summary call into a path, a query and an optional JSON body, and
 * passes them to the object that service() returns. The check and the result query are GETs that
 * carry everything in the query. Submit, retry and export are POSTs whose own fields travel in the
 * body, while the common keys stay in the query.
 */
#include "vorna_video_paly/biz/ai/ai_summary_api.h"

#include <cmath>

#include "vorna_video_paly/biz/ai/ai_summary_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::ai {
namespace {

// Gives "a,b" for the ids "a" and "b", a single id unchanged, and an empty string for an empty
// list.
std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ",";
    text += ids[i];
  }
  return text;
}

// The query every call carries, with the call's own keys after it.
JsonMap baseQuery(const std::string& fid) {
  JsonMap query;
  // The id depends on the clock, so the query is built anew for each call instead of being kept.
  query[keys::kReqId] = genReqId(fid);
  query[keys::kEntry] = keys::kEntryValue;
  return query;
}

// Takes its arguments by value so that they live in the coroutine frame: the callers return this
// task without awaiting it, and their own locals are gone when it resumes.
QCoro::Task<CallResult<dio::Response>> send(std::string path, JsonMap query,
                                            std::optional<Json> body, DioMethod method) {
  QCoro::Task<CallResult<dio::Response>> pending =
      service().noteCall(std::move(path), std::move(query), std::move(body), method);
  co_return co_await std::move(pending);
}

}  // namespace

std::string genReqId(const std::string& fid) {
  // The clock gives whole milliseconds as a real; the id takes its integer form.
  const auto millis = static_cast<std::int64_t>(std::llround(CommonUtil::currentTimeMillis()));
  // With the fid "42" at 1700000000000 ms the hashed text is "42-1700000000000". Formatting the
  // real directly would append decimals and change the digest.
  return CommonUtil::generateMd5(fid + "-" + std::to_string(millis));
}

QCoro::Task<CallResult<dio::Response>> checkAIDocSupport(std::string fid) {
  JsonMap query = baseQuery(fid);
  query[keys::kVideoFid] = fid;
  query[keys::kFetchAiManuscript] = "1";
  return send(keys::kCheckPath, std::move(query), std::nullopt, DioMethod::get);
}

QCoro::Task<CallResult<dio::Response>> submitAIDocTask(std::string userRight, std::string fid) {
  Json body = Json::object();
  body[keys::kVideoFid] = fid;
  body[keys::kUserRight] = std::move(userRight);
  return send(keys::kSubmitPath, baseQuery(fid), std::move(body), DioMethod::post);
}

QCoro::Task<CallResult<dio::Response>> queryAIDocResult(std::vector<std::string> taskIds,
                                                        std::string fid) {
  JsonMap query = baseQuery(fid);
  query[keys::kVideoFid] = fid;
  query[keys::kTaskIds] = joined(taskIds);
  return send(keys::kResultPath, std::move(query), std::nullopt, DioMethod::get);
}

QCoro::Task<CallResult<dio::Response>> retrySubmitAIDocTask(std::vector<std::string> taskIds,
                                                            std::string fid) {
  Json body = Json::object();
  body[keys::kVideoFid] = fid;
  // The ids go as one comma-joined string here too, not as a JSON array.
  body[keys::kTaskIds] = joined(taskIds);
  return send(keys::kRetryPath, baseQuery(fid), std::move(body), DioMethod::post);
}

QCoro::Task<CallResult<dio::Response>> exportAIDoc(std::string fileName, std::string taskId,
                                                   std::int64_t type, std::string fid) {
  Json body = Json::object();
  body[keys::kTaskId] = std::move(taskId);
  body[keys::kVideoFid] = fid;
  body[keys::kType] = type;
  body[keys::kFileName] = std::move(fileName);
  return send(keys::kExportPath, baseQuery(fid), std::move(body), DioMethod::post);
}

}  // namespace vorna::ai
