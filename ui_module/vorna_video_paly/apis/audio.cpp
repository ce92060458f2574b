/*
 * Fetches audio information through the request service and decodes it into typed records. Both
 * public functions fill a query map and pass it to getObject, which sends it and extracts the
 * answer object; the record's fromJson does the rest. A failed call comes back as the error value
 * at each level, without decoding.
 */
#include "vorna_video_paly/apis/audio.h"

#include "vorna_video_paly/apis/api_keys.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

// Sent as the number of entries wanted in one list page.
constexpr std::int64_t kPageSize = 100;

QCoro::Task<CallResult<Json>> getObject(std::string_view path, JsonMap query) {
  RequestArgs args;
  args.query = std::move(query);
  QCoro::Task<CallResult<dio::Response>> sent = service().call(std::string(path), std::move(args));
  CallResult<dio::Response> answer = co_await std::move(sent);
  // The error is moved out unchanged, so the caller sees the request service's own error.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return internal::answerObject(answer->data);
}

}  // namespace

QCoro::Task<CallResult<AudioData>> getAudioPlayInfo(std::string fid) {
  JsonMap query;
  query["fid"] = std::move(fid);
  QCoro::Task<CallResult<Json>> got = getObject(api_keys::kAudioPlayPath, std::move(query));
  const CallResult<Json> answer = co_await std::move(got);
  if (!answer) co_return std::unexpected(answer.error());
  co_return AudioData::fromJson(*answer);
}

QCoro::Task<CallResult<AudioListData>> getAudioPlayList(std::string curFileName,
                                                        std::string direction, std::string curFid,
                                                        std::string pdirFid) {
  JsonMap query;
  query["cur_fid"] = std::move(curFid);
  // The list is ordered by file name, and the current file is given by both its id and its name
  // (cur_value), the field being sorted on.
  query["_sort"] = "file_name:asc";
  query["pdir_fid"] = std::move(pdirFid);
  query["_size"] = kPageSize;
  query["cat"] = "audio";
  query["direction"] = std::move(direction);
  query["cur_value"] = std::move(curFileName);
  QCoro::Task<CallResult<Json>> got = getObject(api_keys::kAudioListPath, std::move(query));
  const CallResult<Json> answer = co_await std::move(got);
  if (!answer) co_return std::unexpected(answer.error());
  co_return AudioListData::fromJson(*answer);
}

}  // namespace vorna
