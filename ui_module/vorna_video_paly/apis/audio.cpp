#include "vorna_video_paly/apis/audio.h"

#include "vorna_video_paly/apis/api_keys.h"
#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

constexpr std::int64_t kPageSize = 100;

QCoro::Task<Json> getObject(std::string_view path, JsonMap query) {
  RequestArgs args;
  args.query = std::move(query);
  dio::Response answer = co_await service().request(std::string(path), std::move(args));
  co_return internal::answerObject(answer.data);
}

}  // namespace

QCoro::Task<AudioData> getAudioPlayInfo(std::string fid) {
  JsonMap query;
  query["fid"] = std::move(fid);
  co_return AudioData::fromJson(co_await getObject(api_keys::kAudioPlayPath, std::move(query)));
}

QCoro::Task<AudioListData> getAudioPlayList(std::string curFileName, std::string direction,
                                            std::string curFid, std::string pdirFid) {
  JsonMap query;
  query["cur_fid"] = std::move(curFid);
  query["_sort"] = "file_name:asc";
  query["pdir_fid"] = std::move(pdirFid);
  query["_size"] = kPageSize;
  query["cat"] = "audio";
  query["direction"] = std::move(direction);
  query["cur_value"] = std::move(curFileName);
  co_return AudioListData::fromJson(co_await getObject(api_keys::kAudioListPath, std::move(query)));
}

}  // namespace vorna
