/*
 * Requests a folder page and turns the answer into episode records. requestEpisodeList hands back
 * the raw response, and the CloudEpisodeListResponse constructor parses it, building each record
 * through fromJson.
 */
#include "vorna_video_paly/biz/episode/episode_api.h"

#include "vorna_video_paly/apis/cloud_base_request.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"

namespace vorna {

CloudEpisodeFileInfo CloudEpisodeFileInfo::fromJson(const Json& json) {
  const JsonMap map = Tools::parseJsonMap(json);
  CloudEpisodeFileInfo info;
  info.fid = ToolsExt::getString(map, "fid");
  info.fileName = ToolsExt::getString(map, "file_name");
  info.size = ToolsExt::getInt(map, "size");
  if (info.size == 0) info.size = ToolsExt::getInt(map, "total_size");
  // Scaled by 1000: a duration of 90 is stored as 90000.
  info.duration = ToolsExt::getInt(map, "duration") * 1000;
  info.bigThumbnail = ToolsExt::getString(map, "big_thumbnail");
  info.createdAt = ToolsExt::getInt(map, "created_at");
  info.updatedAt = ToolsExt::getInt(map, "updated_at");
  info.taskUpdatedAt = ToolsExt::getInt(map, "task_updated_at");
  info.filePath = ToolsExt::getString(map, "file_path");
  info.rawJson = Json(map);
  return info;
}

std::string CloudEpisodeFileInfo::toString() const {
  return "CloudEpisodeFileInfo: fid: " + fid + " name: " + fileName + ", file_path: " + filePath;
}

CloudEpisodeListResponse::CloudEpisodeListResponse(CloudResponse response)
    : response(std::move(response)) {
  // A failed response leaves `list` unset, which sets it apart from an empty page, and its data is
  // not read as a map.
  if (this->response.isFail()) return;
  // The plain name would mean the constructor's parameter, which has already been moved from.
  const JsonMap& data = this->response.data.get_ref<const JsonMap&>();
  cur = CloudEpisodeFileInfo::fromJson(Json(ToolsExt::getJsonMap(data, "cur")));
  std::vector<CloudEpisodeFileInfo> records;
  for (const Json& item : ToolsExt::getList(data, "list")) {
    records.push_back(CloudEpisodeFileInfo::fromJson(item));
  }
  list = std::move(records);
}

QCoro::Task<CloudResponse> requestEpisodeList(JsonMap query) {
  auto request = sendGET(kEpisodeListPath, std::move(query));
  co_return co_await std::move(request);
}

}  // namespace vorna
